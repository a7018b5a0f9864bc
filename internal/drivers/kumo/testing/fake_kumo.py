"""A Kumo Cloud and one Kumo indoor unit for the end-to-end tests.

  fake_kumo.py CLOUD_ADDR CERT KEY UNIT_ADDR TEST_KEY_HEX

  https://CLOUD_ADDR:443  POST /login with the JSON sign-in (username
                          me@example.com, password "kumo pass 1", appVersion
                          2.2.0, the JSON content type and an Origin): the
                          account's units, the one below among them; 403 for
                          any other password. CERT and KEY are its
                          certificate chain and key (PEM).
  http://UNIT_ADDR:80     PUT /api?m=TOKEN with {"c":{"indoorUnit":
                          {"status":CHANGES}}}: the token is computed again
                          from the body with TEST_KEY_HEX, the unit's
                          password and crypto serial, and a wrong one is
                          refused (403); changes are applied; the status is
                          answered.
  GET http://UNIT_ADDR/state  the test's own: the status as it stands.

It prints "listening" once both serve, then "login" per sign-in, "write
<changes>" per write and "bad token" per refused request. Run it with
Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import base64
import hashlib
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

cloud_addr, cert, key, unit_addr, test_key = sys.argv[1:6]
KEY = bytes.fromhex(test_key)
SERIAL, PASSWORD, CRYPTO = "34P00123", base64.b64encode(b"unit secret").decode(), "0a1b2c3d4e5f60718293"

lock = threading.Lock()
status = {"mode": "off", "roomTemp": 21.5, "spCool": 24.0, "spHeat": 20.0, "fanSpeed": "low",
          "defrost": False, "standby": False}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def token(body):
    cs = bytes.fromhex(CRYPTO)
    h1 = hashlib.sha256(base64.b64decode(PASSWORD) + body).digest()
    block = bytearray(88)
    block[0:32] = KEY
    block[32:64] = h1
    block[64], block[65] = 0x08, 0x40
    block[79] = cs[8]
    block[80:84] = cs[4:8]
    block[84:88] = cs[0:4]
    return hashlib.sha256(bytes(block)).hexdigest()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, code, body):
        data = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))


class Cloud(Handler):
    def do_POST(self):
        raw = self.body()
        if self.path != "/login" or self.headers.get("Content-Type") != "application/json;charset=UTF-8" \
                or not self.headers.get("Origin", "").startswith("https://"):
            return self.answer(404, {})
        req = json.loads(raw)
        say("login")
        if req.get("username") != "me@example.com" or req.get("password") != "kumo pass 1" \
                or req.get("appVersion") != "2.2.0":
            return self.answer(403, {})
        zones = {SERIAL: {"label": "Lounge", "address": unit_addr, "password": PASSWORD, "cryptoSerial": CRYPTO},
                 "34P00999": {"label": "Garage", "address": "", "password": PASSWORD, "cryptoSerial": CRYPTO}}
        self.answer(200, [{"username": "me@example.com", "token": "cloud-token"}, {"fwVersion": "x"},
                          {"id": "site", "children": [{"zoneTable": zones}]}])

    def log_message(self, *args):
        pass


class Unit(Handler):
    def do_PUT(self):
        raw = self.body()
        url = urlsplit(self.path)
        if url.path != "/api" or parse_qs(url.query).get("m") != [token(raw)]:
            say("bad token")
            return self.answer(403, {})
        changes = json.loads(raw)["c"]["indoorUnit"]["status"]
        with lock:
            if changes:
                status.update(changes)
                say("write " + json.dumps(changes, separators=(",", ":")))
            return self.answer(200, {"r": {"indoorUnit": {"status": status}}})

    def do_GET(self):
        if self.path != "/state":
            return self.answer(404, {})
        with lock:
            return self.answer(200, status)

    def log_message(self, *args):
        pass


cloud = ThreadingHTTPServer((cloud_addr, 443), Cloud)
tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
tls.load_cert_chain(cert, key)
cloud.socket = tls.wrap_socket(cloud.socket, server_side=True)
unit = ThreadingHTTPServer((unit_addr, 80), Unit)
threading.Thread(target=cloud.serve_forever, daemon=True).start()
say("listening")
unit.serve_forever()
