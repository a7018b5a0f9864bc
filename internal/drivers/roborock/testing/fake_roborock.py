"""A robot vacuum speaking miIO for the end-to-end tests: UDP port 54321,
the hello answered with its device ID and stamp, and the requests
"miIO.info", "get_status", "get_consumable", "app_start", "app_pause" and
"app_charge" answered as a docked vacuum would. Its codec is written here
from the protocol alone (hashlib's MD5 and python3-cryptography's AES-CBC),
apart from the program's.

  fake_roborock.py ADDR TOKEN

app_start makes it clean (state 5), app_charge sends it home (state 8). A
datagram "fake battery N" from anywhere sets its battery. It prints
"listening on ADDR:54321" once it serves, then "method <name>" per request.
Run it with Debian's /usr/bin/python3.
"""
import hashlib
import json
import socket
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

addr, token = sys.argv[1], bytes.fromhex(sys.argv[2])
key = hashlib.md5(token).digest()
iv = hashlib.md5(key + token).digest()
device, stamp = 0x0BADCAFE, 5000
state = {"state": 8, "battery": 87, "error_code": 0}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def seal(payload):
    n = 16 - len(payload) % 16
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    ct = enc.update(payload + bytes([n]) * n) + enc.finalize()
    head = struct.pack(">HHIII", 0x2131, 32 + len(ct), 0, device, stamp)
    return head + hashlib.md5(head + token + ct).digest() + ct


def open_(packet):
    length = struct.unpack(">H", packet[2:4])[0]
    packet = packet[:length]
    if hashlib.md5(packet[:16] + token + packet[32:]).digest() != packet[16:32]:
        return None
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    plain = dec.update(packet[32:]) + dec.finalize()
    return json.loads(plain[: -plain[-1]].rstrip(b"\0"))


def answer(req):
    m = req["method"]
    if m == "miIO.info":
        return {"model": "roborock.vacuum.s5", "fw_ver": "3.5.8_004028"}
    if m == "get_status":
        return [state]
    if m == "get_consumable":
        return [{"filter_work_time": 270000}]
    if m == "app_start":
        state["state"] = 5
    elif m == "app_charge":
        state["state"] = 8
    return ["ok"]


s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((addr, 54321))
say("listening on %s:54321" % addr)
while True:
    data, peer = s.recvfrom(65535)
    if data.startswith(b"fake battery "):
        state["battery"] = int(data.split()[2])
        continue
    if len(data) == 32 and data[4:8] == b"\xff\xff\xff\xff":
        s.sendto(struct.pack(">HHIII", 0x2131, 32, 0, device, stamp) + b"\0" * 16, peer)
        continue
    req = open_(data)
    if req is None:
        continue
    say("method " + req["method"])
    s.sendto(seal(json.dumps({"id": req["id"], "result": answer(req)}).encode()), peer)
