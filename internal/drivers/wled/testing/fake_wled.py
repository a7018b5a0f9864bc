"""A WLED controller for the end-to-end tests: the JSON interface the helper
uses, over HTTP, with one segment whose state keeps what it is set to.

  fake_wled.py ADDR PORT [NAME [MAC]]

  GET  /json/info    the controller's description (an ESP32 with 30 LEDs)
  GET  /json/state   on, the master brightness and the segment
  POST /json/state   changes on, bri and the segment's colours; answers
                     {"success": true}

It prints "listening on ADDR:PORT" once it serves, then one line
"post <body>" per change it takes, with the body as sent. Run it with
Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import json
import os
import sys
import threading

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
from json_fake import JSONHandler, say, serve  # noqa: E402

addr, port = sys.argv[1], int(sys.argv[2])
name = sys.argv[3] if len(sys.argv) > 3 else "Desk strip"
mac = sys.argv[4] if len(sys.argv) > 4 else "a1b2c3d4e5f6"

lock = threading.Lock()
state = {"on": False, "bri": 128, "transition": 7, "ps": -1, "pl": -1, "mainseg": 0,
         "seg": [{"id": 0, "start": 0, "stop": 30, "len": 30, "on": True, "bri": 255,
                  "col": [[255, 160, 0], [0, 0, 0], [0, 0, 0]], "fx": 0, "sx": 128, "ix": 128, "pal": 0}]}
info = {"ver": "0.14.4", "vid": 2405180, "leds": {"count": 30, "pwr": 0, "fps": 1, "maxpwr": 850, "maxseg": 32,
                                                  "lc": 1, "rgbw": False},
        "name": name, "udpport": 21324, "live": False, "arch": "esp32", "core": "v3.3.6",
        "brand": "WLED", "product": "FOSS", "mac": mac, "ip": addr}


class Handler(JSONHandler):
    def do_GET(self):
        with lock:
            if self.path == "/json/info":
                return self.answer(200, info)
            if self.path == "/json/state":
                return self.answer(200, state)
        self.answer(404, {"error": "not found"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        if self.path != "/json/state" or self.headers.get("Content-Type") != "application/json":
            return self.answer(404, {"error": "not found"})
        try:
            body = json.loads(raw)
        except ValueError:
            return self.answer(400, {"error": 9})
        with lock:
            for key in ("on", "bri"):
                if key in body:
                    state[key] = body[key]
            for seg in body.get("seg", []):
                if seg.get("id", 0) == state["seg"][0]["id"] and "col" in seg:
                    state["seg"][0]["col"][: len(seg["col"])] = seg["col"]
            say("post " + raw.decode())
        self.answer(200, {"success": True})


serve(addr, port, Handler)
