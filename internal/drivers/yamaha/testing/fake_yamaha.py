"""A MusicCast receiver for the end-to-end tests: the Extended Control
requests the helper uses, over HTTP on port 80, and answers to SSDP
searches.

  fake_yamaha.py ADDR

  GET /YamahaExtendedControl/v1/system/getDeviceInfo, getFeatures, getNameText
  GET /YamahaExtendedControl/v1/ZONE/getStatus      main and zone2
  GET /YamahaExtendedControl/v1/ZONE/COMMAND?...    setPower, setVolume (volume
                                                    or step and up/down),
                                                    setMute, setInput,
                                                    controlCursor, controlMenu
  POST /fake/ZONE?KEY=VALUE...                      a change made at the
                                                    receiver itself (input,
                                                    volume, power, mute)
  M-SEARCH on 239.255.255.250:1900 (joined on ADDR): for ssdp:all, one
                                                    MediaRenderer answer

It prints "listening on ADDR:80" once it serves both, then one line
"ZONE COMMAND KEY=VALUE..." per command it takes (the query's pairs in
their order) and "search from HOST:PORT" per search it answers. Run it
with Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import json
import os
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
import ssdp_responder  # noqa: E402

addr = sys.argv[1]
port = 80
BASE = "/YamahaExtendedControl/v1"

lock = threading.Lock()
zones = {z: {"power": "on", "sleep": 0, "volume": 80, "mute": False, "max_volume": 161, "input": "hdmi1",
             "sound_program": "straight"} for z in ("main", "zone2")}
zones["zone2"]["input"] = "tuner"
DEVICE = {"response_code": 0, "model_name": "RX-V6A", "destination": "BG", "device_id": "AC44F2853F6B",
          "system_id": "0B587073", "system_version": 1.7, "api_version": 2.11, "serial_number": "Y123456AB"}
FEATURES = {"response_code": 0,
            "system": {"func_list": ["wired_lan"], "zone_num": 2, "input_list": [{"id": "hdmi1"}]},
            "zone": [{"id": "main", "func_list": ["power", "volume", "mute", "input"],
                      "input_list": ["hdmi1", "hdmi2", "tuner", "net_radio"],
                      "range_step": [{"id": "volume", "min": 0, "max": 161, "step": 1}]},
                     {"id": "zone2", "func_list": ["power", "volume"], "input_list": ["tuner", "hdmi1"],
                      "range_step": [{"id": "volume", "min": 0, "max": 161, "step": 1}]}]}
NAMES = {"response_code": 0, "zone_list": [{"id": "main", "text": "Living Room"}, {"id": "zone2", "text": ""}],
         "input_list": [{"id": "hdmi1", "text": "Apple TV"}, {"id": "tuner", "text": "Radio"}]}
CURSOR = ("up", "down", "left", "right", "return", "select")
MENU = ("back", "option", "on_screen")


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def command(zone, name, q):
    """Applies one command; its response code."""
    z = zones[zone]
    if name == "setPower" and q.get("power") in ("on", "standby"):
        z["power"] = q["power"]
    elif name == "setVolume" and q.get("volume", "").isdigit():
        z["volume"] = min(int(q["volume"]), z["max_volume"])
    elif name == "setVolume" and q.get("volume") in ("up", "down") and q.get("step", "").isdigit():
        step = int(q["step"]) * (1 if q["volume"] == "up" else -1)
        z["volume"] = max(0, min(z["volume"] + step, z["max_volume"]))
    elif name == "setMute" and q.get("enable") in ("true", "false"):
        z["mute"] = q["enable"] == "true"
    elif name == "setInput" and q.get("input"):
        z["input"] = q["input"]
    elif not ((name == "controlCursor" and q.get("cursor") in CURSOR) or
              (name == "controlMenu" and q.get("menu") in MENU)):
        return 5
    return 0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, doc):
        data = json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urlsplit(self.path)
        if not url.path.startswith(BASE + "/"):
            return self.answer(404, {})
        parts = url.path[len(BASE) + 1:].split("/")
        pairs = parse_qsl(url.query, keep_blank_values=True)
        with lock:
            if parts == ["system", "getDeviceInfo"]:
                return self.answer(200, DEVICE)
            if parts == ["system", "getFeatures"]:
                return self.answer(200, FEATURES)
            if parts == ["system", "getNameText"]:
                return self.answer(200, NAMES)
            if len(parts) != 2 or parts[0] not in zones:
                return self.answer(200, {"response_code": 3})
            zone, name = parts
            if name == "getStatus":
                return self.answer(200, dict(zones[zone], response_code=0))
            code = command(zone, name, dict(pairs))
            say(" ".join([zone, name] + ["%s=%s" % p for p in pairs]))
        self.answer(200, {"response_code": code})

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        url = urlsplit(self.path)
        m = re.fullmatch(r"/fake/(main|zone2)", url.path)
        if not m:
            return self.answer(404, {})
        with lock:
            z = zones[m.group(1)]
            for k, v in parse_qsl(url.query):
                if k in ("volume", "max_volume"):
                    z[k] = int(v)
                elif k == "mute":
                    z[k] = v == "true"
                elif k in ("input", "power"):
                    z[k] = v
            say("changed " + m.group(1))
        self.answer(200, {"response_code": 0})

    def log_message(self, *args):
        pass


def replies(st):
    if st != "ssdp:all":
        return []
    return ["HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
            "LOCATION: http://%s:49154/MediaRenderer/desc.xml\r\n"
            "SERVER: Network_Module/1.0 (RX-V6A) UPnP/1.0 DLNADOC/1.50\r\n"
            "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
            "USN: uuid:9ab0c000-f668-11de-9976-ac44f2853f6b::urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n"
            % addr]


def main():
    server = ThreadingHTTPServer((addr, port), Handler)
    ssdp_responder.start(addr, replies, say)
    say("listening on %s:%d" % (addr, port))
    server.serve_forever()


if __name__ == "__main__":
    main()
