"""A Nanoleaf controller for the end-to-end tests: the REST interface the
helper uses, on port 16021 as a real one, with pairing and a state that
keeps what it is set to.

  fake_nanoleaf.py ADDR [pairing|refusing [NAME [SERIAL [TOKEN]]]]

  POST /api/v1/new            pairing: 200 with {"auth_token": TOKEN} while
                              pairing, 403 while refusing (as a controller
                              whose power button was not held)
  GET  /api/v1/TOKEN/         the description, with the state
  PUT  /api/v1/TOKEN/state    changes the members it carries; 204
  any other token             401

It prints "listening on ADDR:16021" once it serves, then one line per
request it takes: "pair 200", "pair 403" or "put <body>". Run it with
Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

addr = sys.argv[1]
pairing = (sys.argv[2] if len(sys.argv) > 2 else "pairing") == "pairing"
name = sys.argv[3] if len(sys.argv) > 3 else "Shapes 4F2A"
serial = sys.argv[4] if len(sys.argv) > 4 else "S19124C8036"
token = sys.argv[5] if len(sys.argv) > 5 else "s3cr3tT0kenAbCdEf0123456789xyzW"
port = 16021

lock = threading.Lock()
state = {"on": {"value": False}, "brightness": {"value": 60, "max": 100, "min": 0},
         "hue": {"value": 30, "max": 360, "min": 0}, "sat": {"value": 40, "max": 100, "min": 0},
         "ct": {"value": 4000, "max": 6500, "min": 1200}, "colorMode": "ct"}
info = {"name": name, "serialNo": serial, "manufacturer": "Nanoleaf", "firmwareVersion": "9.2.4",
        "hardwareVersion": "1.2-4", "model": "NL42", "effects": {"select": "Fireplace"}, "state": state}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body=None):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        if body is not None:
            self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/api/v1/new":
            return self.answer(404)
        with lock:
            say("pair %d" % (200 if pairing else 403))
        if not pairing:
            return self.answer(403)
        self.answer(200, {"auth_token": token})

    def do_GET(self):
        if self.path != "/api/v1/%s/" % token:
            return self.answer(401)
        with lock:
            self.answer(200, info)

    def do_PUT(self):
        raw = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/api/v1/%s/state" % token:
            return self.answer(401)
        if self.headers.get("Content-Type") != "application/json":
            return self.answer(400)
        try:
            body = json.loads(raw)
            with lock:
                for key, member in body.items():
                    state[key]["value"] = member["value"]
                say("put " + raw.decode())
        except (ValueError, KeyError, TypeError):
            return self.answer(400)
        self.answer(204)

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer((addr, port), Handler)
say("listening on %s:%d" % (addr, port))
server.serve_forever()
