"""A Tasmota device for the end-to-end tests: the /cm console endpoint over
HTTP with two relays and a colour light on the third, and a web password.

  fake_tasmota.py ADDR PORT PASSWORD

Commands: "Status 0", "Status 11", "Power<n> On|Off", "Dimmer <n>",
"HSBColor <h>,<s>,<b>" and "CT <n>"; a wrong or missing password is
answered as the firmware does, with a WARNING. GET /fake?cmnd=... runs a
command without the password, as the device's own buttons and page would.

It prints "listening on ADDR:PORT" once it serves, then "cmnd <command>"
per command it takes with the password. Run it with Debian's
/usr/bin/python3; it needs nothing but the standard library.
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

addr, port, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]
lock = threading.Lock()
state = {"POWER1": "OFF", "POWER2": "ON", "POWER3": "OFF", "Dimmer": 40, "HSBColor": "30,100,40", "CT": 250}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def sts():
    return dict(state, Time="2024-05-01T12:00:00", Uptime="0T00:10:00", Color="665200")


def run(cmnd):
    word, _, arg = cmnd.partition(" ")
    word = word.lower()
    if word == "status" and arg == "0":
        return {"Status": {"Module": 0, "DeviceName": "Kitchen", "FriendlyName": ["Kitchen", "Kettle", "Ceiling"],
                           "Topic": "tasmota_C0FFEE", "Power": 2},
                "StatusFWR": {"Version": "14.2.0(release-tasmota)", "Hardware": "ESP32-D0WD-V3"},
                "StatusNET": {"Hostname": "tasmota-C0FFEE", "IPAddress": addr, "Mac": "24:0A:C4:C0:FF:EE"},
                "StatusSTS": sts()}
    if word == "status" and arg == "11":
        return {"StatusSTS": sts()}
    if word.startswith("power") and word[5:] in ("1", "2", "3") and arg.lower() in ("on", "off"):
        state["POWER" + word[5:]] = arg.upper()
        return {"POWER" + word[5:]: arg.upper()}
    if word == "dimmer" and arg.isdigit():
        state["Dimmer"] = int(arg)
        state["POWER3"] = "ON" if int(arg) > 0 else "OFF"
        return {"POWER3": state["POWER3"], "Dimmer": state["Dimmer"]}
    if word == "hsbcolor" and len(arg.split(",")) == 3:
        h, s, b = (int(x) for x in arg.split(","))
        state["HSBColor"] = "%d,%d,%d" % (h, s, b)
        state["Dimmer"] = b
        return {"HSBColor": state["HSBColor"], "Dimmer": b}
    if word == "ct" and arg.isdigit():
        state["CT"] = int(arg)
        return {"CT": state["CT"]}
    return {"Command": "Unknown"}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        cmnd = query.get("cmnd", "")
        with lock:
            if url.path == "/fake":
                return self.answer(run(cmnd))
            if url.path != "/cm":
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return None
            if query.get("user") != "admin" or query.get("password") != password:
                return self.answer({"WARNING": "Need user=<username>&password=<password>"})
            say("cmnd " + cmnd)
            return self.answer(run(cmnd))

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer((addr, port), Handler)
say("listening on %s:%d" % (addr, port))
server.serve_forever()
