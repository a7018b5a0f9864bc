"""A Wemo for the end-to-end tests: the UPnP description and the basicevent
SOAP actions the helper uses, over HTTP, and answers to SSDP searches.

  fake_wemo.py ADDR PORT [KIND [NAME [SERIAL]]]

  GET  /setup.xml                  the device's description (KIND, default
                                   lightswitch)
  POST /upnp/control/basicevent1   SOAPACTION ...#GetBinaryState: the state;
                                   ...#SetBinaryState: sets it (and a
                                   dimmer's brightness)
  M-SEARCH on 239.255.255.250:1900 (joined on ADDR): for ssdp:all, the
                                   device type, then upnp:rootdevice

It prints "listening on ADDR:PORT" once it serves both, then one line
"set <arguments>" per SetBinaryState it takes, with the action's arguments
as sent, and "search from HOST:PORT" per search it answers. Run it with
Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
import ssdp_responder  # noqa: E402

addr, port = sys.argv[1], int(sys.argv[2])
kind = sys.argv[3] if len(sys.argv) > 3 else "lightswitch"
name = sys.argv[4] if len(sys.argv) > 4 else "Porch light"
serial = sys.argv[5] if len(sys.argv) > 5 else "221617K0101234"
models = {"controllee": "Socket", "insight": "Insight", "lightswitch": "LightSwitch", "dimmer": "Dimmer"}
device_type = "urn:Belkin:device:%s:1" % kind
udn = "uuid:%s-1_0-%s" % (models.get(kind, "Socket"), serial)

lock = threading.Lock()
state = {"on": "0", "brightness": "100"}

SETUP = """<?xml version="1.0"?>
<root xmlns="urn:Belkin:device-1-0">
  <specVersion><major>1</major><minor>0</minor></specVersion>
  <device>
<deviceType>%s</deviceType>
<friendlyName>%s</friendlyName>
    <manufacturer>Belkin International Inc.</manufacturer>
    <modelName>%s</modelName>
    <modelNumber>1.0</modelNumber>
<serialNumber>%s</serialNumber>
<UDN>%s</UDN>
<macAddress>24F5A2C0FFEE</macAddress>
<firmwareVersion>WeMo_WW_2.00.11057.PVT-OWRT-LS</firmwareVersion>
    <serviceList>
      <service>
        <serviceType>urn:Belkin:service:basicevent:1</serviceType>
        <serviceId>urn:Belkin:serviceId:basicevent1</serviceId>
        <controlURL>/upnp/control/basicevent1</controlURL>
        <eventSubURL>/upnp/event/basicevent1</eventSubURL>
        <SCPDURL>/eventservice.xml</SCPDURL>
      </service>
    </serviceList>
</device>
</root>
""" % (device_type, name, models.get(kind, "Socket"), serial, udn)

ENVELOPE = ('<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>\n'
            '<u:%sResponse xmlns:u="urn:Belkin:service:basicevent:1">\n%s'
            '</u:%sResponse>\n</s:Body> </s:Envelope>')


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, kind="text/xml"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if self.path == "/setup.xml":
            return self.answer(200, SETUP)
        self.answer(404, "Not Found", "text/plain")

    def do_POST(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        action = self.headers.get("SOAPACTION", "")
        if self.path != "/upnp/control/basicevent1" or not action.startswith('"urn:Belkin:service:basicevent:1#'):
            return self.answer(404, "Not Found", "text/plain")
        action = action.strip('"').split("#", 1)[1]
        with lock:
            if action == "GetBinaryState":
                inner = "<BinaryState>%s</BinaryState>\n" % state["on"]
                if kind == "dimmer":
                    inner += "<brightness>%s</brightness>\n" % state["brightness"]
                return self.answer(200, ENVELOPE % (action, inner, action))
            if action == "SetBinaryState":
                m = re.search(r"<u:SetBinaryState[^>]*>(.*)</u:SetBinaryState>", raw, re.S)
                args = m.group(1) if m else ""
                on = re.search(r"<BinaryState>\s*([^<|]*)", args)
                bri = re.search(r"<brightness>\s*(\d+)", args)
                if on is None or on.group(1).strip() not in ("0", "1"):
                    return self.answer(500, "<s:Fault>bad state</s:Fault>")
                state["on"] = on.group(1).strip()
                if bri:
                    state["brightness"] = bri.group(1)
                say("set " + args)
                inner = "<BinaryState>%s</BinaryState>\n" % state["on"]
                return self.answer(200, ENVELOPE % (action, inner, action))
        self.answer(500, "<s:Fault>unknown action</s:Fault>")

    def log_message(self, *args):
        pass


def replies(st):
    if st == "ssdp:all":
        targets = [device_type, "upnp:rootdevice"]
    elif st in (device_type, "upnp:rootdevice", "urn:Belkin:service:basicevent:1"):
        targets = [st]
    else:
        return []
    location = "http://%s:%d/setup.xml" % (addr, port)
    return ["HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=86400\r\nEXT:\r\nLOCATION: %s\r\n"
            "SERVER: Unspecified, UPnP/1.0, Unspecified\r\nST: %s\r\nUSN: %s\r\n\r\n"
            % (location, target, udn + "::" + target) for target in targets]


server = ThreadingHTTPServer((addr, port), Handler)
ssdp_responder.start(addr, replies, say)
say("listening on %s:%d" % (addr, port))
server.serve_forever()
