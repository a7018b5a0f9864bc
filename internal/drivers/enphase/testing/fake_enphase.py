"""An Enphase IQ Gateway and the Enlighten cloud for the end-to-end tests,
each over HTTPS with a certificate of its own.

  fake_enphase.py GATEWAY_ADDR:PORT GATEWAY_CERT GATEWAY_KEY CLOUD_ADDR:PORT CLOUD_CERT CLOUD_KEY

The gateway (serial 122233445566, firmware D7.6.175):
  GET  /info.xml          its identity, open to all
  GET  /production.json   2500 W made and 800 W used; wants "Bearer <token>"
                          with the token the cloud handed out last (401 else)
The cloud:
  POST /login/login.json  the form user[email]=me@example.com and
                          user[password]=secret-pw-9 sign in (session "s-42")
  POST /tokens            {"session_id":"s-42","serial_num":...} gives a
                          token that runs out in a year

It prints "listening" once both serve, then "token <n>" for each token it
hands out and "production <auth>" per reading, with "ok" or "refused". Run it
with Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import base64
import json
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

gateway_at, gateway_cert, gateway_key, cloud_at, cloud_cert, cloud_key = sys.argv[1:7]
SERIAL = "122233445566"
EMAIL, PASSWORD = "me@example.com", "secret-pw-9"

lock = threading.Lock()
issued = []  # guarded by lock

PRODUCTION = {
    "production": [
        {"type": "inverters", "activeCount": 24, "wNow": 2400, "whLifetime": 12000000},
        {"type": "eim", "activeCount": 1, "measurementType": "production", "wNow": 2500, "whLifetime": 12345678},
    ],
    "consumption": [
        {"type": "eim", "activeCount": 1, "measurementType": "total-consumption", "wNow": 800,
         "whLifetime": 9876543},
    ],
}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def token():
    def part(obj):
        return base64.urlsafe_b64encode(json.dumps(obj).encode()).decode().rstrip("=")
    return part({"kid": "x", "typ": "JWT", "alg": "ES256"}) + "." + \
        part({"aud": SERIAL, "exp": int(time.time()) + 365 * 86400, "n": len(issued)}) + ".c2lnbmF0dXJl"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, kind="application/json"):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


class Gateway(Handler):
    def do_GET(self):
        if self.path == "/info.xml":
            self.answer(200, "<?xml version='1.0' encoding='UTF-8'?>\n<envoy_info><device><sn>%s</sn>"
                        "<pn>800-00654-r08</pn><software>D7.6.175</software></device></envoy_info>\n" % SERIAL,
                        "text/xml")
            return
        if self.path == "/production.json":
            auth = self.headers.get("Authorization", "")
            with lock:
                ok = bool(issued) and auth == "Bearer " + issued[-1]
            say("production " + ("ok" if ok else "refused"))
            if ok:
                self.answer(200, json.dumps(PRODUCTION))
            else:
                self.answer(401, "")
            return
        self.answer(404, "")


class Cloud(Handler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if self.path == "/login/login.json":
            form = urllib.parse.parse_qs(body)
            if form.get("user[email]") == [EMAIL] and form.get("user[password]") == [PASSWORD]:
                self.answer(200, json.dumps({"message": "success", "session_id": "s-42"}))
            else:
                self.answer(401, json.dumps({"message": "failure"}))
            return
        if self.path == "/tokens":
            req = json.loads(body or "{}")
            if req.get("session_id") != "s-42" or req.get("serial_num") != SERIAL:
                self.answer(403, "not yours", "text/plain")
                return
            with lock:
                issued.append(token())
                t = issued[-1]
                n = len(issued)
            say("token %d" % n)
            self.answer(200, t, "text/plain")
            return
        self.answer(404, "")


def serve(at, cert, key, handler):
    host, port = at.rsplit(":", 1)
    srv = ThreadingHTTPServer((host, int(port)), handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()


serve(gateway_at, gateway_cert, gateway_key, Gateway)
serve(cloud_at, cloud_cert, cloud_key, Cloud)
say("listening")
threading.Event().wait()
