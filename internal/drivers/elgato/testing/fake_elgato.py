"""An Elgato light for the end-to-end tests: the HTTP interface the helper
uses, on port 9123 as a real one, with one light whose state keeps what it
is set to.

  fake_elgato.py ADDR [PORT [NAME [SERIAL]]]

  GET /elgato/accessory-info   the description (a Key Light)
  GET /elgato/lights           the lights' state
  PUT /elgato/lights           changes the members each listed light carries;
                               answers the new state

It prints "listening on ADDR:PORT" once it serves, then one line "put <body>"
per change it takes, with the body as sent. Run it with Debian's
/usr/bin/python3; it needs nothing but the standard library.
"""
import json
import os
import sys
import threading

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
from json_fake import JSONHandler, say, serve  # noqa: E402

addr = sys.argv[1]
port = int(sys.argv[2]) if len(sys.argv) > 2 else 9123
name = sys.argv[3] if len(sys.argv) > 3 else "Desk key"
serial = sys.argv[4] if len(sys.argv) > 4 else "BW33J1A02345"

lock = threading.Lock()
lights = {"numberOfLights": 1, "lights": [{"on": 0, "brightness": 40, "temperature": 213}]}
info = {"productName": "Elgato Key Light", "hardwareBoardType": 53, "hardwareRevision": "1.0",
        "macAddress": "3C:6A:9D:12:34:56", "firmwareBuildNumber": 218, "firmwareVersion": "1.0.3",
        "serialNumber": serial, "displayName": name, "features": ["lights"]}


class Handler(JSONHandler):
    def do_GET(self):
        with lock:
            if self.path == "/elgato/accessory-info":
                return self.answer(200, info)
            if self.path == "/elgato/lights":
                return self.answer(200, lights)
        self.answer(404, {})

    def do_PUT(self):
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length)
        if self.path != "/elgato/lights" or self.headers.get("Content-Type") != "application/json":
            return self.answer(404, {})
        try:
            body = json.loads(raw)
            changes = body["lights"]
        except (ValueError, KeyError, TypeError):
            return self.answer(400, {})
        with lock:
            for have, change in zip(lights["lights"], changes):
                have.update(change)
            say("put " + raw.decode())
            self.answer(200, lights)


serve(addr, port, Handler)
