#!/usr/bin/python3
"""A fake SimpliSafe media service that streams live: HTTPS on 127.0.0.1 with
the given certificate, where GET /v1/<camera>/flv answers with FLV (H.264 and
AAC) that ffmpeg makes in real time (-re) for as long as the client reads,
and GET /v1/<camera>/mjpg with one MJPEG part. Requests without a bearer
token are answered 401. Prints "listening <port>" once it serves; every
request's path and query on a line of its own.

    media.py CERT KEY
"""
import http.server
import ssl
import subprocess
import sys

FLV = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re",
       "-f", "lavfi", "-i", "testsrc=size=320x240:rate=15",
       "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000",
       "-t", "60", "-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
       "-g", "15", "-bf", "0", "-tune", "zerolatency", "-c:a", "aac", "-ac", "1", "-f", "flv", "pipe:1"]
MJPEG = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
         "-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1", "-f", "mpjpeg", "pipe:1"]


class Media(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        print(self.path, flush=True)
        if not self.headers.get("Authorization", "").startswith("Bearer "):
            self.send_error(401)
            return
        path = self.path.split("?", 1)[0]
        if path.endswith("/flv"):
            self.stream(FLV, "video/x-flv")
        elif path.endswith("/mjpg"):
            self.stream(MJPEG, "multipart/x-mixed-replace;boundary=ffmpeg")
        else:
            self.send_error(404)

    def stream(self, cmd, kind):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Connection", "close")
        self.end_headers()
        p = subprocess.Popen(cmd, stdout=subprocess.PIPE)
        try:
            while True:
                b = p.stdout.read1(16384)
                if not b:
                    break
                self.wfile.write(b)
                self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass
        finally:
            p.kill()
            p.wait()
        self.close_connection = True


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Media)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(f"listening {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
