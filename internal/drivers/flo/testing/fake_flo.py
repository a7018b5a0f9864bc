# The Moen Flo cloud for the end-to-end tests: one HTTPS server answering
# the three hosts the helper is configured with, each at its own loopback
# address (the API at 127.0.0.1, the legacy sign-in at 127.0.0.2, the
# single sign-on token service at 127.0.0.3); a path asked of the wrong
# host is not found. One account, me@example.com with the password
# "flo pass 7", holds a shutoff (s1) and a detector (p1).
#
# Scripted: the legacy sign-in is retired (HTTP 500), so the helper goes on
# to single sign-on; a wrong password is refused (401); tokens live 61
# seconds (the helper stops using them one second after); the first device
# read made with a refreshed token is answered 401, once. Every request is
# logged as "<method> <host> <path> <what>"; valve moves as
# "valve s1 closed".
#
#   fake_flo.py PORT CERT KEY
import json
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True

EMAIL, PASSWORD = "me@example.com", "flo pass 7"
API, LOGIN, TOKEN = "127.0.0.1", "127.0.0.2", "127.0.0.3"
lock = threading.Lock()
valid = set()
refreshes = {}  # refresh token -> issued
issued = [0]
refreshed = set()  # tokens given by a refresh
refused = [False]  # whether the one scripted 401 was given
devices = {
    "s1": {"id": "s1", "macAddress": "AA-BB-CC-00-00-01", "nickname": "Main Water", "deviceType": "flo_device_v2",
           "deviceModel": "flo_device_075_v2", "serialNumber": "SN-S1", "fwVersion": "6.1.3", "isConnected": True,
           "valve": {"target": "open", "lastKnown": "open"}, "telemetry": {"current": {"tempF": 59, "psi": 60}},
           "notifications": {"pending": {"criticalCount": 0}}},
    "p1": {"id": "p1", "macAddress": "AA-BB-CC-00-00-02", "nickname": "Laundry", "deviceType": "puck_oem",
           "deviceModel": "puck_v1", "isConnected": True, "battery": {"level": 80},
           "telemetry": {"current": {"tempF": 68, "humidity": 41}}, "fwProperties": {"telemetry_water": False}},
}


def log(*parts):
    print(" ".join(str(p) for p in parts), flush=True)


def token_record():
    issued[0] += 1
    tok, ref = "sso-%d" % issued[0], "refresh-%d" % issued[0]
    valid.add(tok)
    refreshes[ref] = True
    return {"access_token": tok, "refresh_token": ref, "expires_in": 61}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=None):
        data = b"" if body is None else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        try:
            return json.loads(raw) if raw else {}
        except ValueError:
            return {}

    def handle_any(self):
        host = self.connection.getsockname()[0]
        path = self.path.split("?")[0]
        req = self.body()
        with lock:
            if path == "/api/v1/users/auth" and host == LOGIN and self.command == "POST":
                ok = req.get("username") == EMAIL and req.get("password") == PASSWORD
                log(self.command, host, path, "retired" if ok else "refused")
                return self.answer(500 if ok else 401, {"error": "no"})
            if path == "/prod/v1/oauth2/token" and host == TOKEN and self.command == "POST":
                if req.get("grant_type") == "refresh_token":
                    if refreshes.pop(req.get("refresh_token"), None):
                        rec = token_record()
                        refreshed.add(rec["access_token"])
                        log(self.command, host, path, "refreshed", rec["access_token"])
                        return self.answer(200, {"token": rec})
                    log(self.command, host, path, "refresh refused")
                    return self.answer(400, {"error": "invalid_grant"})
                if len(req.get("client_id", "")) != 26:
                    log(self.command, host, path, "no client")
                    return self.answer(400, {"error": "invalid_client"})
                if req.get("username") != EMAIL or req.get("password") != PASSWORD:
                    log(self.command, host, path, "refused")
                    return self.answer(401, {"error": "NotAuthorizedException"})
                rec = token_record()
                log(self.command, host, path, "signed in", rec["access_token"])
                return self.answer(200, rec)
            if host != API or not path.startswith("/api/v2/"):
                log(self.command, host, path, "not found")
                return self.answer(404, {"error": "not found"})
            auth = self.headers.get("Authorization", "")
            tok = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
            if tok not in valid:
                log(self.command, host, path, "unauthorized")
                return self.answer(401, {"error": "unauthorized"})
            if path.startswith("/api/v2/devices/") and tok in refreshed and not refused[0]:
                refused[0] = True
                log(self.command, host, path, "401 once", tok)
                return self.answer(401, {"error": "expired"})
            if path == "/api/v2/users/me":
                log(self.command, host, path, "ok")
                return self.answer(200, {"id": "user-1"})
            if path == "/api/v2/users/user-1":
                log(self.command, host, path, "ok")
                return self.answer(200, {"locations": [{"id": "home-1", "nickname": "Home", "devices": [
                    {"id": "s1", "macAddress": "AA-BB-CC-00-00-01"}, {"id": "p1", "macAddress": "AA-BB-CC-00-00-02"}]}]})
            if path == "/api/v2/presence/me" and self.command == "POST":
                log(self.command, host, path, "ok")
                return self.answer(200, {})
            if path.startswith("/api/v2/devices/"):
                dev = devices.get(path[len("/api/v2/devices/"):])
                if dev is None:
                    log(self.command, host, path, "no device")
                    return self.answer(404, {"error": "no device"})
                if self.command == "POST":
                    target = (req.get("valve") or {}).get("target", "")
                    dev["valve"] = {"target": target, "lastKnown": target}
                    log("valve", dev["id"], target)
                else:
                    log(self.command, host, path, "ok")
                return self.answer(200, dev)
            log(self.command, host, path, "not found")
            return self.answer(404, {"error": "not found"})

    do_GET = handle_any
    do_POST = handle_any


def main():
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    server = ThreadingHTTPServer(("0.0.0.0", port), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    log("listening on", port)
    server.serve_forever()


main()
