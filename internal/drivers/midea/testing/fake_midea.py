"""A Midea air conditioner (protocol version 2) for the end-to-end tests:
the LAN packets on TCP 6444, the discovery answer on UDP 6445 and 20086,
and a small HTTP side door standing for the unit's own remote.

  fake_midea.py ADDR ID

  TCP ADDR:6444    one 5A5A packet per connection: a status query (0x03)
                   or a set (0x02), answered with the status
  UDP 6445, 20086  a 5A5A probe is answered, to the sender, with the unit's
                   address, serial "FAKESERIAL" and SSID "net_ac_FAKE"
  HTTP ADDR:8080   GET /remote?power=1&mode=2&target=24 changes the unit as
                   its remote would

It prints "listening on ADDR" once it serves all three, then one line
"set power=<0|1> mode=<code> target=<°C> fan=<n>" per set it takes. It
needs Debian's python3-cryptography.
"""
import hashlib
import socket
import struct
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

addr, unit_id = sys.argv[1], int(sys.argv[2])
SIGN = b"xhdiwjnchekd4d512chdjx5d8e4c394D2D7S"
KEY = hashlib.md5(SIGN).digest()

lock = threading.Lock()
state = {"power": 0, "mode": 2, "target": 25.0, "fan": 102, "indoor": 21.5}


def ecb(data, decrypt):
    c = Cipher(algorithms.AES(KEY), modes.ECB())
    op = c.decryptor() if decrypt else c.encryptor()
    return op.update(data) + op.finalize()


def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def frame(kind, body):
    f = bytearray([0xAA, 0, 0xAC, 0, 0, 0, 0, 0, 0, kind]) + bytes(body) + bytes([crc8(body)])
    f[1] = len(f)
    f.append((256 - sum(f[1:]) % 256) % 256)
    return bytes(f)


def packet(frame_bytes):
    p = 16 - len(frame_bytes) % 16
    enc = ecb(frame_bytes + bytes([p]) * p, False)
    head = bytearray(b"\x5a\x5a\x01\x11\x00\x00\x20" + bytes(13)) + struct.pack("<Q", unit_id)[:6] + bytes(14)
    head += enc
    head[4:6] = struct.pack("<H", len(head) + 16)
    return bytes(head) + hashlib.md5(bytes(head) + SIGN).digest()


def status_body():
    with lock:
        s = dict(state)
    h = int(s["target"] * 2 + 0.5)
    b = bytearray(23)
    b[0] = 0xC0
    b[1] = s["power"]
    b[2] = (s["mode"] << 5) | ((h % 2) << 4) | (h // 2 - 16)
    b[3] = s["fan"]
    b[11] = int(s["indoor"] * 2 + 50)
    return bytes(b)


def serve_unit(conn):
    with conn:
        buf = b""
        while len(buf) < 6 or len(buf) < struct.unpack("<H", buf[4:6])[0]:
            chunk = conn.recv(1024)
            if not chunk:
                return
            buf += chunk
        plain = ecb(buf[40:-16], True)
        f = plain[: -plain[-1]]
        body = f[10:-2]
        if f[9] == 0x02:
            with lock:
                state["power"] = body[1] & 1
                state["mode"] = body[2] >> 5
                state["target"] = 16 + (body[2] & 0x0F) + (0.5 if body[2] & 0x10 else 0)
                state["fan"] = body[3]
                line = "set power=%d mode=%d target=%.1f fan=%d" % (
                    state["power"], state["mode"], state["target"], state["fan"])
            print(line, flush=True)
        conn.sendall(packet(frame(0x03, status_body())))


def tcp():
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((addr, 6444))
    s.listen(8)
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve_unit, args=(c,), daemon=True).start()


def discovery_answer():
    ip = bytes(int(x) for x in reversed(addr.split(".")))
    ssid = b"net_ac_FAKE"
    plain = ip + struct.pack("<I", 6444) + b"FAKESERIAL".ljust(32, b"\0") + bytes([len(ssid)]) + ssid
    plain += bytes(-len(plain) % 16)
    head = bytearray(b"\x5a\x5a\x01\x11" + bytes(16)) + struct.pack("<Q", unit_id)[:6] + bytes(14)
    return bytes(head) + ecb(plain, False) + bytes(16)


def udp(port, ready):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", port))
    ready.set()
    while True:
        data, peer = s.recvfrom(2048)
        if data[:2] == b"\x5a\x5a":
            s.sendto(discovery_answer(), peer)


class Remote(BaseHTTPRequestHandler):
    def do_GET(self):
        u = urlsplit(self.path)
        q = dict(parse_qsl(u.query))
        with lock:
            for k in ("power", "mode", "fan"):
                if k in q:
                    state[k] = int(q[k])
            if "target" in q:
                state["target"] = float(q["target"])
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"ok")

    def log_message(self, *args):
        pass


threading.Thread(target=tcp, daemon=True).start()
readies = []
for port in (6445, 20086):
    r = threading.Event()
    threading.Thread(target=udp, args=(port, r), daemon=True).start()
    readies.append(r)
for r in readies:
    r.wait()
httpd = ThreadingHTTPServer((addr, 8080), Remote)
print("listening on %s" % addr, flush=True)
httpd.serve_forever()
