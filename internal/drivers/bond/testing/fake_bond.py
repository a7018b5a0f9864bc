"""A Bond Bridge for the end-to-end tests: the local API, version 2, with a
ceiling fan and its light, a shade, a fireplace and a light.

  fake_bond.py ADDR PORT TOKEN

GET /v2/sys/version and GET /v2/token are open; the token is given out
only after POST /fake/unplug (the bridge just powered on), locked before.
Every other request wants TOKEN in "BOND-Token" (401 without it). Actions
(PUT /v2/devices/<id>/actions/<name>, {"argument": n} or {}) change the
state as the bridge would. POST /fake/set with {"id": ..., "state": {...}}
changes a device's state from the bridge's own side (its remote, in life).

It prints "listening on ADDR:PORT" once it serves, "action <id> <name>
<argument>" per action it takes and "refused <path>" per request without
the token. Run it with Debian's /usr/bin/python3; it needs nothing but the
standard library.
"""
import os
import sys
import threading

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
from json_fake import JSONHandler, say, serve  # noqa: E402

addr, port, token = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lock = threading.Lock()
locked = True
ALL_FAN = ["TurnOn", "TurnOff", "SetSpeed", "SetDirection", "TurnLightOn", "TurnLightOff", "SetBrightness"]
devices = {
    "cf1": {"info": {"name": "Ceiling Fan", "type": "CF", "actions": ALL_FAN}, "props": {"max_speed": 3},
            "state": {"power": 0, "speed": 1, "direction": 1, "light": 0, "brightness": 50}},
    "sh1": {"info": {"name": "Bedroom Shade", "type": "MS", "actions": ["Open", "Close", "SetPosition"]},
            "props": {}, "state": {"open": 0, "position": 100}},
    "fp1": {"info": {"name": "Fireplace", "type": "FP", "actions": ["TurnOn", "TurnOff"]}, "props": {},
            "state": {"power": 0, "flame": 50}},
    "lt1": {"info": {"name": "Porch Light", "type": "LT", "actions": ["TurnOn", "TurnOff"]}, "props": {},
            "state": {"power": 0}},
}


def act(dev, name, arg):
    s = dev["state"]
    if name == "TurnOn":
        s["power"] = 1
    elif name == "TurnOff":
        s["power"] = 0
    elif name == "SetSpeed":
        s["power"], s["speed"] = 1, arg
    elif name == "SetDirection":
        s["direction"] = arg
    elif name == "TurnLightOn":
        s["light"] = 1
    elif name == "TurnLightOff":
        s["light"] = 0
    elif name == "SetBrightness":
        s["light"], s["brightness"] = 1, arg
    elif name == "SetPosition":
        s["position"], s["open"] = arg, 1 if arg < 100 else 0
    elif name == "Open":
        s["open"], s["position"] = 1, 0
    elif name == "Close":
        s["open"], s["position"] = 0, 100


class Handler(JSONHandler):
    def do_GET(self):
        global locked
        with lock:
            if self.path == "/v2/sys/version":
                return self.answer(200, {"target": "zermatt", "fw_ver": "v3.12.4", "bondid": "ZZBL12345",
                                         "make": "Olibra", "model": "BD-1000"})
            if self.path == "/v2/token":
                if locked:
                    return self.answer(200, {"locked": 1})
                return self.answer(200, {"locked": 0, "token": token})
            if self.headers.get("BOND-Token") != token:
                say("refused " + self.path)
                return self.answer(401, {"_error_msg": "invalid token"})
            if self.path == "/v2/devices":
                out = {"_": "7fc1e84b"}
                for k in devices:
                    out[k] = {"_": "x"}
                return self.answer(200, out)
            parts = self.path.split("/")[3:]
            dev = devices.get(parts[0]) if parts else None
            if dev is None:
                return self.answer(404, {})
            if len(parts) == 1:
                return self.answer(200, dev["info"])
            if parts[1] == "state":
                return self.answer(200, dev["state"])
            if parts[1] == "properties":
                return self.answer(200, dev["props"])
            return self.answer(404, {})

    def do_PUT(self):
        with lock:
            if self.headers.get("BOND-Token") != token:
                say("refused " + self.path)
                return self.answer(401, {})
            parts = self.path.split("/")[3:]
            if len(parts) != 3 or parts[1] != "actions" or parts[0] not in devices:
                return self.answer(404, {})
            arg = self.body().get("argument")
            act(devices[parts[0]], parts[2], arg)
            say("action %s %s %s" % (parts[0], parts[2], arg))
            return self.answer(200, {})

    def do_POST(self):
        global locked
        with lock:
            if self.path == "/fake/unplug":
                locked = False
            elif self.path == "/fake/set":
                b = self.body()
                devices[b["id"]]["state"].update(b["state"])
            else:
                return self.answer(404, {})
            return self.answer(200, {})


serve(addr, port, Handler)
