"""A deCONZ gateway for the end-to-end tests: the REST API the helper uses,
over HTTP, and answers to SSDP searches.

  fake_deconz.py ADDR PORT

  GET  /api/config                     the gateway's configuration
  POST /api                            pairing: a new key ("E2EKEY0123"),
                                       or error 101 while locked
  GET  /api/KEY/lights, /sensors       its one dimmable light and one motion
                                       sensor (error 1 for another key)
  PUT  /api/KEY/lights/ID/state        changes a light, as the helper or the
  PUT  /api/KEY/sensors/ID/state       gateway's own app does
  POST /lock                           locks pairing (error 101 from then on)
  M-SEARCH on 239.255.255.250:1900 (joined on ADDR): for ssdp:all and
                                       upnp:rootdevice, a root device

It prints "listening on ADDR:PORT" once it serves both, "paired" per key it
hands out, "set PATH BODY" per change it takes (BODY as sent), and "search
from HOST:PORT" per search it answers. Run it with Debian's /usr/bin/python3;
it needs nothing but the standard library.
"""
import json
import re
import socket
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

addr, port = sys.argv[1], int(sys.argv[2])
KEY = "E2EKEY0123"
BRIDGE_ID = "00212EFFFF0A0B0C"

lock = threading.Lock()
locked = [False]
config = {"bridgeid": BRIDGE_ID, "name": "Phoscon-GW", "swversion": "2.19.3", "modelid": "deCONZ",
          "mac": "b8:27:eb:0a:0b:0c"}
lights = {"1": {"name": "Desk lamp", "type": "Dimmable light", "uniqueid": "00:11:22:33:44:55:66:77-0b",
                "manufacturername": "IKEA of Sweden", "modelid": "TRADFRI bulb E27", "swversion": "2.3.087",
                "state": {"on": False, "bri": 254, "reachable": True, "alert": "none"}}}
sensors = {"2": {"name": "Hall motion", "type": "ZHAPresence", "uniqueid": "00:15:8d:00:01:02:03:04-01-0406",
                 "manufacturername": "LUMI", "modelid": "lumi.sensor_motion", "swversion": "3000-0001",
                 "state": {"presence": False}, "config": {"on": True, "reachable": True, "battery": 90}},
           "3": {"name": "Daylight", "type": "Daylight", "uniqueid": BRIDGE_ID.lower() + "-01",
                 "state": {"daylight": True}, "config": {"on": True}}}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def error(kind, address, description):
    return [{"error": {"type": kind, "address": address, "description": description}}]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, value):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()

    def keyed(self):
        m = re.match(r"^/api/([^/]+)(/.*)$", self.path)
        if not m:
            return None
        if m.group(1) != KEY:
            self.answer(403, error(1, m.group(2), "unauthorized user"))
            return None
        return m.group(2)

    def do_GET(self):
        if self.path == "/api/config":
            with lock:
                return self.answer(200, config)
        rest = self.keyed()
        if rest is None:
            return
        with lock:
            if rest == "/lights":
                return self.answer(200, lights)
            if rest == "/sensors":
                return self.answer(200, sensors)
        self.answer(404, error(3, rest, "resource, %s, not available" % rest))

    def do_POST(self):
        raw = self.body()
        if self.path == "/lock":
            locked[0] = True
            return self.answer(200, [])
        if self.path != "/api":
            return self.answer(404, error(3, self.path, "resource not available"))
        if locked[0]:
            return self.answer(403, error(101, "/", "link button not pressed"))
        if json.loads(raw or "{}").get("devicetype") is None:
            return self.answer(400, error(5, "/", "invalid/missing parameters in body"))
        say("paired")
        self.answer(200, [{"success": {"username": KEY}}])

    def do_PUT(self):
        raw = self.body()
        rest = self.keyed()
        if rest is None:
            return
        m = re.match(r"^/(lights|sensors)/(\d+)/state$", rest)
        table = {"lights": lights, "sensors": sensors}.get(m.group(1)) if m else None
        if table is None or m.group(2) not in table:
            return self.answer(404, error(3, rest, "resource, %s, not available" % rest))
        try:
            change = json.loads(raw)
        except ValueError:
            return self.answer(400, error(2, rest, "body contains invalid JSON"))
        with lock:
            table[m.group(2)]["state"].update(change)
        say("set %s %s" % (rest, raw))
        self.answer(200, [{"success": {"%s/%s" % (rest, k): v}} for k, v in change.items()])

    def log_message(self, *args):
        pass


def answer_searches(s):
    location = "http://%s:%d/description.xml" % (addr, port)
    while True:
        data, sender = s.recvfrom(4096)
        text = data.decode(errors="replace")
        if not text.startswith("M-SEARCH"):
            continue
        st = re.search(r"^ST:\s*(.*?)\s*$", text, re.M | re.I)
        if (st.group(1) if st else "") not in ("ssdp:all", "upnp:rootdevice"):
            continue
        say("search from %s:%d" % sender)
        reply = ("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\nLOCATION: %s\r\n"
                 "SERVER: Linux/3.14.0 UPnP/1.0 IpBridge/1.16.0\r\nhue-bridgeid: %s\r\nST: upnp:rootdevice\r\n"
                 "USN: uuid:2f402f80-da50-11e1-9b23-%s::upnp:rootdevice\r\n\r\n" % (location, BRIDGE_ID, BRIDGE_ID.lower()))
        s.sendto(reply.encode(), sender)


server = ThreadingHTTPServer((addr, port), Handler)
searches = socket.socket(socket.AF_INET, socket.SOCK_DGRAM, socket.IPPROTO_UDP)
searches.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
searches.bind(("", 1900))
searches.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(addr)))
threading.Thread(target=answer_searches, args=(searches,), daemon=True).start()
say("listening on %s:%d" % (addr, port))
server.serve_forever()
