"""An Xbox for the end-to-end tests: the SmartGlass discovery and power-on
over UDP.

  fake_xbox.py ADDR [PORT]

  a discovery request (0xDD00)   answered with a discovery response while on
  a power-on request (0xDD02)    switches it on
  the datagram "fake off"        switches it off (its own controller, in life)

It starts off and prints "listening on ADDR:PORT" once it serves, then
"power-on <hex>" (the whole datagram in lower-case hexadecimal) per power-on
request, "discovery" per discovery request and "off" per "fake off". Run it
with Debian's /usr/bin/python3; it needs nothing but the standard library.
"""
import socket
import struct
import sys

addr = sys.argv[1]
port = int(sys.argv[2]) if len(sys.argv) > 2 else 5050


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def text(s):
    b = s.encode()
    return struct.pack(">H", len(b)) + b + b"\0"


def response():
    payload = (struct.pack(">IH", 2, 1) + text("Xbox-SystemOS") + text("DE305D54-75B4-431B-ADB2-EB6B9E546014") +
               struct.pack(">I", 0) + struct.pack(">H", 3) + b"\x30\x01\x00")
    return struct.pack(">HHH", 0xDD01, len(payload), 2) + payload


def main():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((addr, port))
    on = False
    say("listening on %s:%d" % (addr, port))
    while True:
        data, sender = s.recvfrom(4096)
        if data == b"fake off":
            on = False
            say("off")
        elif data[:2] == b"\xdd\x02":
            on = True
            say("power-on " + data.hex())
        elif data[:2] == b"\xdd\x00":
            say("discovery")
            if on:
                s.sendto(response(), sender)


if __name__ == "__main__":
    main()
