"""The HTTP side of the fake devices of the end-to-end tests that answer in
JSON: say(line) writes one line to standard output at once (the scripts
wait on those lines), JSONHandler answers with a JSON body and its length
and reads one, and serve() runs a threaded server that says where it
listens. The fakes load it from this folder:

  sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../../tests/lib"))
  from json_fake import JSONHandler, say, serve

  class Handler(JSONHandler):
      def do_GET(self):
          self.answer(200, {"on": True})

  serve(addr, port, Handler)

It needs nothing but the standard library.
"""
import json
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class JSONHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, status, obj):
        data = json.dumps(obj).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        """The request's JSON body; {} when it has none."""
        n = int(self.headers.get("Content-Length") or 0)
        return json.loads(self.rfile.read(n) or b"{}")

    def log_message(self, *args):
        pass


def serve(addr, port, handler, tls=None):
    """Serves handler on addr:port (over TLS with an ssl.SSLContext) until
    the process is stopped, once it has said "listening on ADDR:PORT"."""
    server = ThreadingHTTPServer((addr, port), handler)
    if tls is not None:
        server.socket = tls.wrap_socket(server.socket, server_side=True)
    say("listening on %s:%d" % (addr, port))
    server.serve_forever()
