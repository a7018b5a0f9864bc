"""A Nuki Bridge and Nuki's bridge finder for the end-to-end tests.

  fake_nuki.py bridge ADDR PORT TOKEN
  fake_nuki.py finder ADDR PORT CERT KEY BRIDGE_IP BRIDGE_PORT

The bridge has a Smart Lock (11, "Front Door", with a door sensor) and an
Opener (12, "Intercom"). /auth gives TOKEN only after POST /fake/press (its
button); every other request must carry ts, rnr and hash, the hash being
the SHA-256 of "ts,rnr,TOKEN" (401 otherwise, printed "refused <path>").
/lockAction changes the state at once and prints "action <nukiId> <action>";
POST /fake/door with {"state": n} sets the lock's door sensor from the
bridge's side.

The finder answers GET /discover/bridges over HTTPS with CERT and KEY,
naming a public address (which must never be asked) and BRIDGE_IP:BRIDGE_PORT.

Each prints "listening on ADDR:PORT" once it serves. Run it with Debian's
/usr/bin/python3; it needs nothing but the standard library.
"""
import hashlib
import json
import os
import ssl
import sys
import threading
from urllib.parse import parse_qs, urlsplit

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
from json_fake import JSONHandler, say, serve  # noqa: E402

role, addr, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
lock = threading.Lock()
pressed = False
devices = {
    11: {"nukiId": 11, "deviceType": 0, "name": "Front Door", "firmwareVersion": "3.5.6",
         "lastKnownState": {"mode": 2, "state": 3, "stateName": "unlocked", "batteryCritical": False,
                            "batteryCharging": False, "batteryChargeState": 80, "doorsensorState": 2}},
    12: {"nukiId": 12, "deviceType": 2, "name": "Intercom", "firmwareVersion": "1.8.1",
         "lastKnownState": {"mode": 2, "state": 1, "stateName": "online", "batteryCritical": False}},
}


class Handler(JSONHandler):
    def do_GET(self):
        u = urlsplit(self.path)
        if role == "finder":
            if u.path != "/discover/bridges":
                return self.answer(404, {})
            return self.answer(200, {"bridges": [{"bridgeId": 1, "ip": "8.8.8.8", "port": 8080},
                                                 {"bridgeId": 2, "ip": sys.argv[6], "port": int(sys.argv[7])}],
                                     "errorCode": 0})
        token = sys.argv[4]
        q = {k: v[0] for k, v in parse_qs(u.query).items()}
        with lock:
            if u.path == "/auth":
                if not pressed:
                    return self.answer(403, {})
                return self.answer(200, {"token": token, "success": True})
            want = hashlib.sha256(("%s,%s,%s" % (q.get("ts"), q.get("rnr"), token)).encode()).hexdigest()
            if q.get("hash") != want or token in self.path:
                say("refused " + u.path)
                return self.answer(401, {})
            if u.path == "/info":
                return self.answer(200, {"bridgeType": 1, "ids": {"hardwareId": 536912345, "serverId": 1},
                                         "versions": {"firmwareVersion": "2.14.3"}, "uptime": 9})
            if u.path == "/list":
                return self.answer(200, list(devices.values()))
            if u.path == "/lockAction":
                i, action = int(q["nukiId"]), int(q["action"])
                s = devices[i]["lastKnownState"]
                if devices[i]["deviceType"] == 2:
                    s["state"] = 5 if action == 3 else 1
                else:
                    s["state"] = 1 if action == 2 else 3
                say("action %d %d" % (i, action))
                return self.answer(200, {"success": True})
            return self.answer(404, {})

    def do_POST(self):
        global pressed
        n = int(self.headers.get("Content-Length") or 0)
        b = json.loads(self.rfile.read(n) or b"{}")
        with lock:
            if self.path == "/fake/press":
                pressed = True
            elif self.path == "/fake/door":
                devices[11]["lastKnownState"]["doorsensorState"] = b["state"]
            else:
                return self.answer(404, {})
            return self.answer(200, {})


tls = None
if role == "finder":
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[4], sys.argv[5])
serve(addr, port, Handler, tls)
