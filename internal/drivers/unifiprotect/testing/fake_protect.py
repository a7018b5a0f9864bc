"""A UniFi OS console with UniFi Protect for the end-to-end tests.

  fake_protect.py ADDR PORT CERT KEY USERNAME PASSWORD CONTROL_PORT

It serves HTTPS on ADDR:PORT with the certificate CERT (and its key KEY):
POST /api/auth/login takes USERNAME and PASSWORD and sets a TOKEN cookie
and a CSRF token; GET /proxy/protect/api/bootstrap, with that cookie,
answers a bootstrap of one doorbell ("door", named Front) and one camera
("yard", named Yard). On plain HTTP at ADDR:CONTROL_PORT, GET
/fake/motion?id=ID and /fake/ring?id=ID move that camera's lastMotion or
lastRing forward, as a motion or a press at the camera would; a motion also
shows isMotionDetected for MOTION_SECONDS.

It prints "listening on ADDR:PORT" once it serves and "login <ok|refused>"
per sign-in. Run it with Debian's /usr/bin/python3; it needs nothing but the
standard library.
"""
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

MOTION_SECONDS = 6

addr, port, cert, key, username, password, control = sys.argv[1:8]
lock = threading.Lock()
sessions = set()
cameras = {
    "door": {"id": "door", "name": "Front", "mac": "AA:BB:CC:00:00:01", "type": "UVC G4 Doorbell Pro",
             "marketName": "G4 Doorbell Pro", "firmwareVersion": "4.69.55", "isConnected": True,
             "isMotionDetected": False, "lastMotion": 1000, "lastRing": 1000,
             "featureFlags": {"isDoorbell": True, "hasChime": True}},
    "yard": {"id": "yard", "name": "Yard", "mac": "AA:BB:CC:00:00:02", "type": "UVC G4 Bullet",
             "marketName": "G4 Bullet", "firmwareVersion": "4.69.55", "isConnected": True,
             "isMotionDetected": False, "lastMotion": 1000, "lastRing": None,
             "featureFlags": {"isDoorbell": False}},
}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, doc, headers=()):
        body = json.dumps(doc).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        n = int(self.headers.get("Content-Length", "0"))
        req = json.loads(self.rfile.read(n) or b"{}")
        if self.path != "/api/auth/login" or req.get("username") != username or req.get("password") != password:
            say("login refused")
            self.answer(401, {})
            return
        with lock:
            token = "tok-%d" % (len(sessions) + 1)
            sessions.add(token)
        say("login ok")
        self.answer(200, {}, [("Set-Cookie", "TOKEN=%s; Path=/; HttpOnly" % token), ("X-CSRF-Token", "csrf-1")])

    @staticmethod
    def motion_over(which):
        with lock:
            cameras[which]["isMotionDetected"] = False

    def do_GET(self):
        u = urlsplit(self.path)
        if u.path.startswith("/fake/"):
            which = parse_qs(u.query)["id"][0]
            with lock:
                field = "lastMotion" if u.path == "/fake/motion" else "lastRing"
                cameras[which][field] = (cameras[which][field] or 0) + 1
                if field == "lastMotion":
                    # A camera reports the motion as going on for a few
                    # seconds, as a real one does, not for one poll alone.
                    cameras[which]["isMotionDetected"] = True
                    threading.Timer(MOTION_SECONDS, self.motion_over, (which,)).start()
            self.answer(200, {})
            return
        cookie = self.headers.get("Cookie", "")
        with lock:
            ok = cookie.startswith("TOKEN=") and cookie[len("TOKEN="):] in sessions
            doc = {"nvr": {"id": "nvr-1", "name": "Dream Machine", "mac": "AABBCC000000"},
                   "lastUpdateId": "u1", "cameras": list(cameras.values())}
        if u.path != "/proxy/protect/api/bootstrap" or not ok:
            self.answer(401, {})
            return
        self.answer(200, doc)


console = ThreadingHTTPServer((addr, int(port)), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
console.socket = ctx.wrap_socket(console.socket, server_side=True)
controls = ThreadingHTTPServer((addr, int(control)), Handler)
threading.Thread(target=controls.serve_forever, daemon=True).start()
say("listening on %s:%s" % (addr, port))
console.serve_forever()
