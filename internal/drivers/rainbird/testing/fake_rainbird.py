#!/usr/bin/python3
"""A fake Rain Bird WiFi module for the end-to-end tests: POST /stick with
the sealed JSON-RPC over HTTPS (TLS 1.0 with RSA key exchange at security
level 0, as the module speaks it) on port 443 and over plain HTTP on port 80,
and an ESP-TM2 behind it with four zones that runs a zone for the minutes it
is started with (its time left counts down on the wall clock).

    fake_rainbird.py ADDRESS PASSWORD CERT KEY

Prints "listening on ADDRESS" once both ports are open and one line per
changing command ("sip 39 00 01 05"). Tests only."""
import hashlib
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import warnings

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

addr, password, cert, key = sys.argv[1:5]
KEY = hashlib.sha256(password.encode()).digest()
lock = threading.Lock()
state = {"active": 0, "end": 0.0, "on": True, "delay": 0}


def seal(text):
    data = text.encode()
    padded = data + b"\0" * ((16 - len(data) % 16) % 16)
    iv = os.urandom(16)
    enc = Cipher(algorithms.AES(KEY), modes.CBC(iv)).encryptor()
    return hashlib.sha256(data).digest() + iv + enc.update(padded) + enc.finalize()


def unseal(body):
    if len(body) < 64 or (len(body) - 48) % 16:
        raise ValueError("not sealed")
    dec = Cipher(algorithms.AES(KEY), modes.CBC(body[32:48])).decryptor()
    return (dec.update(body[48:]) + dec.finalize()).rstrip(b"\x10\n\0 \t\r").decode()


def remaining():
    left = int(state["end"] - time.time())
    if state["active"] and left <= 0:
        state["active"] = 0
    return max(left, 0) if state["active"] else 0


def answer(c):
    code = c[0]
    if code == 0x02:
        return [0x82, 0x00, 0x05, 0x02, 0x09]
    if code == 0x03:
        return [0x83, 0x00, 0x0F, 0x00, 0x00, 0x00]
    if code == 0x04:
        return [0x84, c[1], 1 if c[1] in (0x4C, 0x3B, 0x42) else 0]
    if code == 0x05:
        return [0x85, 0x00, 0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6]
    if code == 0x0B:
        return [0x8B, 0x01, 0x02, 0x00, 0x03]
    if code == 0x36:
        return [0xB6, 0x00, state["delay"]]
    if code == 0x39:
        state["active"], state["end"] = (c[1] << 8) | c[2], time.time() + c[3] * 60
        return [0x01, 0x39]
    if code in (0x40, 0x42):
        state["active"], state["end"] = 0, 0.0
        return [0x01, code]
    if code == 0x3F:
        remaining()  # a zone whose time is up has stopped
        m = 1 << (state["active"] - 1) if state["active"] else 0
        return [0xBF, 0x00, m & 0xFF, (m >> 8) & 0xFF, (m >> 16) & 0xFF, (m >> 24) & 0xFF]
    if code == 0x4C:
        left = remaining()
        t = time.gmtime()
        return [0xCC, t.tm_hour, t.tm_min, t.tm_sec, t.tm_mday, t.tm_mon * 16 + t.tm_year // 256, t.tm_year % 256,
                0x00, state["delay"], 0, 1 if state["on"] else 0, 0x00, 0x64, left >> 8, left & 0xFF, state["active"]]
    return [0x00, code, 0x00]


class Stick(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/stick":
            self.send_error(404)
            return
        try:
            req = json.loads(unseal(body))
            cmd = bytes.fromhex(req["params"]["data"])
        except (ValueError, KeyError, TypeError):
            # Sealed under another password: the answer, sealed under this
            # one, reads as noise to the sender.
            self.answer(seal('{"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error"}}'))
            return
        with lock:
            out = answer(cmd)
            if cmd[0] in (0x39, 0x40, 0x42, 0x4B):
                print("sip " + " ".join("%02X" % b for b in cmd), flush=True)
        reply = json.dumps({"id": req.get("id"), "jsonrpc": "2.0",
                            "result": {"data": bytes(out).hex(), "length": len(out)}}, separators=(",", ":"))
        self.answer(seal(reply))

    def answer(self, sealed):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(sealed)))
        self.end_headers()
        self.wfile.write(sealed)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


plain = Server((addr, 80), Stick)
secure = Server((addr, 443), Stick)
warnings.simplefilter("ignore", DeprecationWarning)  # TLS 1.0 is the point
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.minimum_version = ssl.TLSVersion.TLSv1
ctx.maximum_version = ssl.TLSVersion.TLSv1
ctx.set_ciphers("AES128-SHA:AES256-SHA:@SECLEVEL=0")
ctx.load_cert_chain(cert, key)
secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
threading.Thread(target=plain.serve_forever, daemon=True).start()
print("listening on " + addr, flush=True)
secure.serve_forever()
