"""A Shelly relay for the end-to-end tests, in either API generation, over
HTTP, with one relay whose state keeps what it is set to.

  fake_shelly.py ADDR PORT GEN [PASSWORD]

GEN 1 speaks the first generation's API (/shelly, /status, /relay/0?turn=)
and, with a password, asks for Basic authentication; GEN 2 speaks the RPC
API (/shelly, /rpc/Shelly.GetStatus, /rpc/Switch.Set?id=0&on=) and asks for
digest authentication (SHA-256, qop auth) with a fresh nonce per challenge,
checking the answer's response. /shelly never asks. GET /fake/set?on=true
changes the relay as its button would, and GET /fake/state tells it, both
without a password.

It prints "listening on ADDR:PORT" once it serves, then one line
"set switch:0 on=<true|false>" per change it takes through the API and
"refused <path>" per refused answer. Run it with Debian's /usr/bin/python3;
it needs nothing but the standard library.
"""
import base64
import hashlib
import json
import os
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

addr, port, gen = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
password = sys.argv[4] if len(sys.argv) > 4 else ""
realm = "shellyplus1-a8032ab1c0de" if gen >= 2 else "shelly1-c0ffee"

lock = threading.Lock()
relay = {"on": False}
nonces = set()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def digest_params(text):
    out = {}
    for part in text.split(","):
        if "=" not in part:
            continue
        key, value = part.split("=", 1)
        out[key.strip().lower()] = value.strip().strip('"')
    return out


def authorised(header, uri):
    if not password:
        return True
    if gen < 2:
        want = "Basic " + base64.b64encode(("admin:" + password).encode()).decode()
        return header == want
    if not header.startswith("Digest "):
        return False
    p = digest_params(header[len("Digest "):])
    if p.get("username") != "admin" or p.get("realm") != realm or p.get("uri") != uri:
        return False
    with lock:
        if p.get("nonce") not in nonces:
            return False
    h = lambda s: hashlib.sha256(s.encode()).hexdigest()
    ha1 = h("admin:%s:%s" % (realm, password))
    ha2 = h("GET:" + uri)
    want = h(":".join([ha1, p["nonce"], p.get("nc", ""), p.get("cnonce", ""), "auth", ha2]))
    return p.get("qop") == "auth" and p.get("response") == want


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, body, challenge=None):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        if challenge:
            self.send_header("WWW-Authenticate", challenge)
        self.end_headers()
        self.wfile.write(data)

    def refuse(self, path):
        say("refused " + path)
        if gen < 2:
            return self.answer(401, {}, 'Basic realm="%s"' % realm)
        nonce = os.urandom(8).hex()
        with lock:
            nonces.add(nonce)
        return self.answer(401, {"code": 401, "message": "unauthorized"},
                           'Digest qop="auth", realm="%s", nonce="%s", algorithm=SHA-256' % (realm, nonce))

    def do_GET(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query).items()}
        if url.path == "/shelly":
            if gen < 2:
                return self.answer(200, {"type": "SHSW-1", "mac": "C4:5B:BE:C0:FF:EE", "auth": bool(password),
                                         "fw": "20230913-112003/v1.14.0-gcb84623", "name": "Porch"})
            return self.answer(200, {"name": "Hall", "id": "shellyplus1-a8032ab1c0de", "mac": "A8032AB1C0DE",
                                     "model": "SNSW-001X16EU", "gen": 2, "ver": "1.0.8", "app": "Plus1",
                                     "auth_en": bool(password), "auth_domain": realm if password else None})
        if url.path == "/fake/state":
            with lock:
                return self.answer(200, {"on": relay["on"]})
        if url.path == "/fake/set":
            with lock:
                relay["on"] = query.get("on") == "true"
            return self.answer(200, {"was_on": not relay["on"]})
        if not authorised(self.headers.get("Authorization", ""), self.path):
            return self.refuse(url.path)
        with lock:
            if gen < 2 and url.path == "/status":
                return self.answer(200, {"relays": [{"ison": relay["on"], "has_timer": False}],
                                         "meters": [{"power": 0.0}]})
            if gen < 2 and url.path == "/relay/0" and query.get("turn") in ("on", "off"):
                relay["on"] = query["turn"] == "on"
                say("set switch:0 on=%s" % str(relay["on"]).lower())
                return self.answer(200, {"ison": relay["on"]})
            if gen >= 2 and url.path == "/rpc/Shelly.GetStatus":
                return self.answer(200, {"sys": {"uptime": 10}, "input:0": {"id": 0, "state": False},
                                         "switch:0": {"id": 0, "source": "http", "output": relay["on"],
                                                      "temperature": {"tC": 40.1}}})
            if gen >= 2 and url.path == "/rpc/Switch.Set" and query.get("id") == "0" and \
                    query.get("on") in ("true", "false"):
                was = relay["on"]
                relay["on"] = query["on"] == "true"
                say("set switch:0 on=%s" % query["on"])
                return self.answer(200, {"was_on": was})
        self.answer(404, {"code": 404, "message": "No handler for " + url.path})

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer((addr, port), Handler)
say("listening on %s:%d" % (addr, port))
server.serve_forever()
