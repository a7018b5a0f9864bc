"""A LIFX bulb for the end-to-end tests: the LAN protocol's messages the
helper sends, over UDP, and a small HTTP side door through which the test
reads the bulb's state and changes it as the LIFX app would.

  fake_lifx.py UDP_ADDR HTTP_ADDR HTTP_PORT [LABEL [MAC]]

  UDP UDP_ADDR:56700   GetService, GetColor, SetColor, SetLightPower,
                       GetLabel, GetVersion, GetHostFirmware; anything
                       else gets StateUnhandled
  GET  /state          {"hue", "saturation", "brightness", "kelvin", "power"}
  POST /state          sets any of those members

UDP_ADDR may be 0.0.0.0 to hear broadcasts. It prints "listening on
HTTP_ADDR:HTTP_PORT" once both serve, then one line per command it takes
("color H S B K" with the transition, "power P"). Run it with Debian's
/usr/bin/python3; it needs nothing but the standard library.
"""
import json
import socket
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

udp_addr, http_addr, http_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
label = sys.argv[4] if len(sys.argv) > 4 else "Desk lamp"
mac = bytes.fromhex(sys.argv[5] if len(sys.argv) > 5 else "d073d500001a")
PORT = 56700

lock = threading.Lock()
state = {"hue": 0, "saturation": 0, "brightness": 32768, "kelvin": 3500, "power": 0}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def packet(source, seq, kind, payload):
    size = 36 + len(payload)
    header = struct.pack("<HHI", size, 0x1400, source) + mac + b"\0\0" + b"\0" * 6
    header += struct.pack("<BB", 0, seq) + b"\0" * 8 + struct.pack("<HH", kind, 0)
    return header + payload


def light_state():
    name = label.encode()[:32].ljust(32, b"\0")
    return struct.pack("<HHHHHH", state["hue"], state["saturation"], state["brightness"], state["kelvin"], 0,
                       state["power"]) + name + b"\0" * 8


def answer(kind, payload):
    """The reply's type and payload to one request, under lock."""
    if kind == 2:
        return 3, struct.pack("<BI", 1, PORT)
    if kind == 101:
        return 107, light_state()
    if kind == 102 and len(payload) >= 13:
        h, s, b, k, ms = struct.unpack_from("<HHHHI", payload, 1)
        state.update(hue=h, saturation=s, brightness=b, kelvin=k)
        say(f"color {h} {s} {b} {k} {ms}")
        return 107, light_state()
    if kind == 117 and len(payload) >= 6:
        level, ms = struct.unpack_from("<HI", payload, 0)
        state["power"] = level
        say(f"power {level} {ms}")
        return 118, struct.pack("<H", level)
    if kind == 23:
        return 25, label.encode()[:32].ljust(32, b"\0")
    if kind == 32:
        return 33, struct.pack("<III", 1, 27, 0)
    if kind == 14:
        return 15, struct.pack("<Q8sHH", 1600000000, b"\0" * 8, 70, 3)
    return 223, b""


def serve_udp(sock):
    while True:
        data, peer = sock.recvfrom(4096)
        if len(data) < 36:
            continue
        size, word, source = struct.unpack_from("<HHI", data, 0)
        if size < 36 or size > len(data) or word & 0xFFF != 1024:
            continue
        seq = data[23]
        kind = struct.unpack_from("<H", data, 32)[0]
        with lock:
            reply = answer(kind, data[36:size])
        sock.sendto(packet(source, seq, reply[0], reply[1]), peer)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with lock:
            self.reply(dict(state))

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", "0"))))
        with lock:
            for key in state:
                if key in body:
                    state[key] = int(body[key])
            self.reply(dict(state))

    def log_message(self, *args):
        pass


udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
udp.bind((udp_addr, PORT))
threading.Thread(target=serve_udp, args=(udp,), daemon=True).start()
server = ThreadingHTTPServer((http_addr, http_port), Handler)
say(f"listening on {http_addr}:{http_port}")
server.serve_forever()
