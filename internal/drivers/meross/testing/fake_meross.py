"""The Meross cloud and one Meross power strip for the end-to-end tests.

  fake_meross.py cloud ADDR PORT CERT KEY SECRET EMAIL PASSWORD ACCOUNTKEY
  fake_meross.py plug ADDR PORT ACCOUNTKEY

cloud serves HTTPS with the certificate CERT (and its key KEY): POST
/v1/Auth/signIn and /v1/Device/devList, each checked for its signature made
with the app secret SECRET; a sign-in with EMAIL and the MD5 of PASSWORD gets
the account key ACCOUNTKEY and a token, and the device list (with that token)
holds one two-channel strip, "strip-2". It prints "cloud <path> <apiStatus>"
per answer.

plug serves HTTP: POST /config takes messages signed with ACCOUNTKEY
(Appliance.System.All, Appliance.Control.ToggleX) and refuses others with
error 5000. GET /fake/state tells the channels and GET
/fake/set?channel=N&on=true changes one as its button would, both unsigned.
It prints "set channel N on=<true|false>" per change it takes.

Both print "listening on ADDR:PORT" once they serve. Run them with Debian's
/usr/bin/python3; they need nothing but the standard library.
"""
import base64
import hashlib
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

mode = sys.argv[1]
addr, port = sys.argv[2], int(sys.argv[3])
lock = threading.Lock()
channels = {0: False, 1: False}


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, doc):
        body = json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        n = int(self.headers.get("Content-Length", "0"))
        return json.loads(self.rfile.read(n) or b"{}")

    def do_POST(self):
        if mode == "cloud":
            self.cloud()
        else:
            self.plug()

    def cloud(self):
        secret, email, password, key = sys.argv[6:10]
        req = self.body()
        want = md5(secret + str(req["timestamp"]) + req["nonce"] + req["params"])
        params = json.loads(base64.b64decode(req["params"]))
        path = urlsplit(self.path).path
        if req["sign"] != want:
            reply = {"apiStatus": 1022, "info": "sign"}
        elif path == "/v1/Auth/signIn":
            if params.get("email") == email and params.get("password") == md5(password):
                reply = {"apiStatus": 0, "data": {"domain": "", "key": key, "token": "tok-e2e"}}
            else:
                reply = {"apiStatus": 1004, "info": "wrong"}
        elif path == "/v1/Device/devList" and self.headers.get("Authorization") == "Basic tok-e2e":
            reply = {"apiStatus": 0, "data": [{
                "uuid": "strip-2", "devName": "Desk", "deviceType": "mss620", "onlineStatus": 1,
                "channels": [{"devName": ""}, {"devName": "Lamp"}]}]}
        else:
            reply = {"apiStatus": 1019, "info": "token"}
        say("cloud %s %d" % (path, reply["apiStatus"]))
        self.answer(200, reply)

    def plug(self):
        key = sys.argv[4]
        msg = self.body()
        h = msg["header"]
        out = {"header": dict(h)}
        if h.get("sign") != md5(h["messageId"] + key + str(h["timestamp"])):
            out["header"]["method"] = "ERROR"
            out["payload"] = {"error": {"code": 5000, "detail": "sign error"}}
        elif h["method"] == "GET" and h["namespace"] == "Appliance.System.All":
            with lock:
                tx = [{"channel": c, "onoff": int(on)} for c, on in sorted(channels.items())]
            out["header"]["method"] = "GETACK"
            out["payload"] = {"all": {
                "system": {"hardware": {"uuid": "strip-2", "type": "mss620"},
                           "firmware": {"version": "6.2.5"}},
                "digest": {"togglex": tx}}}
        elif h["method"] == "SET" and h["namespace"] == "Appliance.Control.ToggleX":
            t = msg["payload"]["togglex"]
            with lock:
                channels[t["channel"]] = t["onoff"] == 1
            say("set channel %d on=%s" % (t["channel"], "true" if t["onoff"] == 1 else "false"))
            out["header"]["method"] = "SETACK"
            out["payload"] = {}
        else:
            out["header"]["method"] = "ERROR"
            out["payload"] = {"error": {"code": 5001, "detail": "unknown namespace"}}
        self.answer(200, out)

    def do_GET(self):
        u = urlsplit(self.path)
        if mode != "plug" or not u.path.startswith("/fake/"):
            self.answer(404, {})
            return
        q = parse_qs(u.query)
        with lock:
            if u.path == "/fake/set":
                channels[int(q["channel"][0])] = q["on"][0] == "true"
            state = {str(c): on for c, on in channels.items()}
        self.answer(200, state)


server = ThreadingHTTPServer((addr, port), Handler)
if mode == "cloud":
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[4], sys.argv[5])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
say("listening on %s:%d" % (addr, port))
server.serve_forever()
