"""A stand-in for the push service, over HTTPS on 127.0.0.1: answers the
helper's push client and writes one line per request to a file.

    push_fake.py PORT CERT KEY LOG

Every request under /v1/apps/ is answered 200 {} unless its body holds the
word "refuse", which gets 403 {"error": "topic is closed"}.
"""
import http.server
import ssl
import sys

port, cert, key, log = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        with open(log, "a") as f:
            f.write(f"{self.command} {self.path} {self.headers.get('Authorization', '')} {body}\n")
        if not self.path.startswith("/v1/apps/"):
            status, out = 404, b'{"error": "no such thing"}'
        elif "refuse" in body:
            status, out = 403, b'{"error": "topic is closed"}'
        else:
            status, out = 200, b"{}"
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)

    do_GET = do_PUT = do_POST = do_DELETE = answer

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
server.serve_forever()
