"""A PowerView hub for the end-to-end tests, of either generation.

  fake_powerview.py ADDR PORT GEN SERIAL

Generation 2 answers GET /api/userdata (the hub named "Living" in base64)
and GET /api/shades (positions 0 … 65535), and takes PUT /api/shades/<id>;
GET /gateway/info is 404 there. Generation 3 answers GET /gateway/info and
GET /home/shades (positions as fractions) and takes PUT
/home/shades/positions?ids=<id>. Each has two shades, 11 "Kitchen" (at
100 %) and 12 (at 0 %); a move takes the shade there at once. POST
/fake/set with {"id": ..., "position": percent} moves a shade from the
hub's own side (its remote, in life).

It prints "listening on ADDR:PORT" once it serves and "move <id> <body>"
per move. Run it with Debian's /usr/bin/python3; it needs nothing but the
standard library.
"""
import base64
import json
import os
import sys
import threading
from urllib.parse import parse_qs, urlsplit

sys.dont_write_bytecode = True  # nothing written beside the sources
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
from json_fake import JSONHandler, say, serve  # noqa: E402

addr, port, gen, serial = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
lock = threading.Lock()
shades = {11: {"name": "Kitchen", "pct": 100}, 12: {"name": "", "pct": 0}}


def b64(s):
    return base64.b64encode(s.encode()).decode()


class Handler(JSONHandler):
    def do_GET(self):
        fw = {"mainProcessor": {"revision": 3, "subRevision": 1, "build": 200}}
        with lock:
            if gen == 3 and self.path == "/gateway/info":
                return self.answer(200, {"serialNumber": serial, "firmware": fw})
            if gen == 3 and self.path == "/home/shades":
                return self.answer(200, [{"id": i, "name": b64(s["name"]), "ptName": s["name"], "type": 1,
                                          "roomId": 1, "batteryStatus": 3,
                                          "positions": {"primary": s["pct"] / 100}} for i, s in shades.items()])
            if gen == 2 and self.path == "/api/userdata":
                return self.answer(200, {"userData": {"serialNumber": serial, "hubName": b64("Living"),
                                                      "firmware": fw}})
            if gen == 2 and self.path == "/api/shades":
                return self.answer(200, {"shadeData": [
                    {"id": i, "name": b64(s["name"]), "roomId": 1, "type": 5, "batteryStatus": 1 if i == 12 else 3,
                     "batteryStrength": 170,
                     "positions": {"posKind1": 1, "position1": round(s["pct"] * 65535 / 100)}}
                    for i, s in shades.items()]})
            return self.answer(404, {})

    def do_PUT(self):
        with lock:
            u = urlsplit(self.path)
            b = self.body()
            if gen == 3 and u.path == "/home/shades/positions":
                i = int(parse_qs(u.query)["ids"][0])
                shades[i]["pct"] = round(b["positions"]["primary"] * 100)
            elif gen == 2 and u.path.startswith("/api/shades/"):
                i = int(u.path.rsplit("/", 1)[1])
                shades[i]["pct"] = round(b["shade"]["positions"]["position1"] * 100 / 65535)
            else:
                return self.answer(404, {})
            say("move %d %s" % (i, json.dumps(b, separators=(",", ":"))))
            return self.answer(200, {})

    def do_POST(self):
        with lock:
            if self.path != "/fake/set":
                return self.answer(404, {})
            b = self.body()
            shades[b["id"]]["pct"] = b["position"]
            return self.answer(200, {})


serve(addr, port, Handler)
