#!/usr/bin/env python3
"""A hostile LAN against the web port (and the HomeKit port), and what the
server spends on it.

For the length of the load, at once, --case mixed (the default):
  * silent clients from one address that connect and say nothing,
  * slow request bodies from five addresses, a byte every two seconds,
  * unauthenticated snapshot uploads of 31 MB with "Expect: 100-continue",
    sending their bodies whether asked to or not, eight at a time;
--case silent: 1,000 silent clients from 50 addresses on each port flooded;
--case slow: 300 slow senders from 15 addresses on each port flooded (on
the HomeKit port a pair verify's body, a byte every two seconds);
each topped up every second as the server closes or answers them, while a
signed-in GET /settings runs every --every seconds on a connection of its
own, and with --controller a new HomeKit controller connection reads the
accessories as often. The server's descriptors and threads are sampled
throughout; in the mixed case its resident memory before the load and
after it, until it is back (at most a minute later). Each measure prints
"ok" or "FAIL"; the exit status is 1 when any failed.

  load.py --pid PID --port PORT --cookie 'name=value; ...' [--seconds 30]
          [--case mixed|silent|slow] [--hap-port PORT --controller 'COMMAND ...'] [--every 5]
"""
import argparse
import http.client
import os
import resource
import re
import selectors
import shlex
import socket
import subprocess
import sys
import threading
import time

SERVER = "192.0.2.1"
SILENT_FROM = "192.0.2.20"
SLOW_FROM = ["192.0.2.10", "192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14"]
UPLOAD_FROM = "192.0.2.30"
# How long a signed-in page or a controller's read may take through the
# flood. A server the flood stalls never answers; one that keeps serving
# answers in well under a second on an idle machine, but a sanitized build
# on a busy two-core one has taken close to 3 s, so the bound leaves room.
ANSWER_LIMIT = 10
SILENT = 400
SLOW_EACH = 64
UPLOADS = 8
UPLOAD_BYTES = 31_000_000
SLOW_HEADER = (b"POST /login HTTP/1.1\r\nHost: helper\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: 100000\r\n\r\n")
UPLOAD_HEADER = ("POST /snapshot/restore HTTP/1.1\r\nHost: helper\r\nContent-Type: application/octet-stream\r\n"
                 "Expect: 100-continue\r\nContent-Length: %d\r\n\r\n" % UPLOAD_BYTES).encode()
CHUNK = bytes(256 * 1024)
# The floods of many addresses: 192.0.2.100 and on.
MANY = ["192.0.2.%d" % (100 + i) for i in range(50)]
FLOOD_SILENT = 1000
FLOOD_SLOW = 300
FLOOD_SLOW_FROM = MANY[:15]
HAP_SLOW_HEADER = (b"POST /pair-verify HTTP/1.1\r\nContent-Type: application/pairing+tlv8\r\n"
                   b"Content-Length: 60000\r\n\r\n")

failed = False


def report(ok, what, detail):
    global failed
    if ok:
        print("ok   %s: %s" % (what, detail), flush=True)
    else:
        failed = True
        print("FAIL %s: %s" % (what, detail), file=sys.stderr, flush=True)


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s for process %d" % (key, pid))


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class Client:
    """One hostile connection and what it still has to send."""

    def __init__(self, kind, sock, port):
        self.kind = kind
        self.sock = sock
        self.port = port
        self.out = b""
        self.body_left = 0
        self.next_byte = 0.0
        self.answer = b""


class Load:
    def __init__(self, port, case, hap_port):
        self.port = port
        self.case = case
        self.ports = [port] + ([hap_port] if hap_port else [])
        self.hap_port = hap_port
        self.sel = selectors.DefaultSelector()
        self.clients = {"silent": [], "slow": [], "upload": []}
        self.counts = {"connected": 0, "closed by the server": 0, "connect failed": 0,
                       "upload 100 Continue": 0, "upload answered": 0, "upload bytes sent": 0}

    def connect(self, kind, src, port=None):
        port = port or self.port
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind((src, 0))
            s.settimeout(2)
            s.connect((SERVER, port))
        except OSError:
            s.close()
            self.counts["connect failed"] += 1
            return False
        s.setblocking(False)
        self.counts["connected"] += 1
        c = Client(kind, s, port)
        c.src = src
        if kind == "slow":
            c.out = HAP_SLOW_HEADER if port == self.hap_port else SLOW_HEADER
            c.next_byte = time.monotonic() + 2
        elif kind == "upload":
            c.out = UPLOAD_HEADER
            c.body_left = UPLOAD_BYTES
        self.clients[kind].append(c)
        self.sel.register(s, selectors.EVENT_READ | (selectors.EVENT_WRITE if c.out or c.body_left else 0), c)
        return True

    def drop(self, c):
        self.sel.unregister(c.sock)
        c.sock.close()
        self.clients[c.kind].remove(c)

    # Each flooded port holds want connections of kind from sources, spread
    # evenly over them; stops at the first connect that fails.
    def flood(self, kind, want, sources):
        for port in self.ports:
            have = {}
            for c in self.clients[kind]:
                if c.port == port:
                    have[c.src] = have.get(c.src, 0) + 1
            for i, src in enumerate(sources):
                each = want // len(sources) + (1 if i < want % len(sources) else 0)
                for _ in range(each - have.get(src, 0)):
                    if not self.connect(kind, src, port):
                        return

    def top_up(self):
        if self.case == "silent":
            return self.flood("silent", FLOOD_SILENT, MANY)
        if self.case == "slow":
            return self.flood("slow", FLOOD_SLOW, FLOOD_SLOW_FROM)
        while len(self.clients["silent"]) < SILENT:
            before = self.counts["connect failed"]
            self.connect("silent", SILENT_FROM)
            if self.counts["connect failed"] != before:
                break
        for src in SLOW_FROM:
            have = sum(1 for c in self.clients["slow"] if c.src == src)
            for _ in range(SLOW_EACH - have):
                self.connect("slow", src)
        while len(self.clients["upload"]) < UPLOADS:
            before = self.counts["connect failed"]
            self.connect("upload", UPLOAD_FROM)
            if self.counts["connect failed"] != before:
                break

    def readable(self, c):
        try:
            data = c.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            self.counts["closed by the server"] += 1
            self.drop(c)
            return
        if c.kind == "upload":
            c.answer += data
            while b"\r\n\r\n" in c.answer:
                head, c.answer = c.answer.split(b"\r\n\r\n", 1)
                if head.startswith(b"HTTP/1.1 100"):
                    self.counts["upload 100 Continue"] += 1
                else:
                    # Answered: the next top-up starts another upload.
                    self.counts["upload answered"] += 1
                    self.drop(c)
                    return

    def writable(self, c):
        try:
            if c.out:
                n = c.sock.send(c.out)
                c.out = c.out[n:]
            elif c.body_left:
                n = c.sock.send(CHUNK[:min(len(CHUNK), c.body_left)])
                c.body_left -= n
                self.counts["upload bytes sent"] += n
        except BlockingIOError:
            return
        except OSError:
            self.counts["closed by the server"] += 1
            self.drop(c)
            return
        if not c.out and not c.body_left:
            self.sel.modify(c.sock, selectors.EVENT_READ, c)

    def trickle(self, now):
        for c in list(self.clients["slow"]):
            if not c.out and now >= c.next_byte:
                c.next_byte = now + 2
                try:
                    c.sock.send(b"a")
                except BlockingIOError:
                    pass
                except OSError:
                    self.counts["closed by the server"] += 1
                    self.drop(c)

    def step(self, timeout):
        for key, events in self.sel.select(timeout):
            c = key.data
            if c not in self.clients[c.kind]:
                continue
            if events & selectors.EVENT_READ:
                self.readable(c)
            if c in self.clients[c.kind] and events & selectors.EVENT_WRITE:
                self.writable(c)

    def close_all(self):
        for kind in self.clients:
            for c in list(self.clients[kind]):
                self.drop(c)


def probe(port, cookie, until, every, results):
    """A signed-in GET /settings every so often, each on a connection of its own."""
    next_at = time.monotonic()
    while next_at < until:
        time.sleep(max(0.0, next_at - time.monotonic()))
        started = time.monotonic()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=ANSWER_LIMIT)
            conn.request("GET", "/settings", headers={"Cookie": cookie})
            answer = conn.getresponse()
            answer.read()
            results.append((answer.status, time.monotonic() - started))
            conn.close()
        except (OSError, http.client.HTTPException) as e:
            results.append((repr(e), time.monotonic() - started))
        next_at += every


def controller(command, until, every, results):
    """A new HomeKit controller connection every so often: COMMAND, which
    prints "step accessories <ms>" for its connection, pair verify and the
    read of the accessories."""
    next_at = time.monotonic()
    while next_at < until:
        time.sleep(max(0.0, next_at - time.monotonic()))
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=60).stdout
        except subprocess.TimeoutExpired:
            out = ""
        m = re.search(r"^step accessories ([0-9.]+)$", out, re.M)
        results.append((float(m.group(1)) / 1000 if m else None, out.strip()[-200:]))
        next_at += every


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cookie", required=True)
    p.add_argument("--seconds", type=float, default=30)
    # The server hands a burst's memory back at the first of its looks, 20 s
    # apart, that finds no request since the look before: 20 to 40 s after
    # the last request, as the looks fall.
    p.add_argument("--settle", type=float, default=60)
    p.add_argument("--case", choices=["mixed", "silent", "slow"], default="mixed")
    p.add_argument("--every", type=float, default=5)
    p.add_argument("--hap-port", type=int, default=0)
    p.add_argument("--controller", default="")
    # What the flood may cost the server at most.
    p.add_argument("--max-threads", type=int, default=128)
    p.add_argument("--max-fds", type=int, default=512)
    a = p.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    rss_before = proc_status(a.pid, "VmRSS")
    load = Load(a.port, a.case, a.hap_port)
    results = []
    controllers = []
    started = time.monotonic()
    until = started + a.seconds
    probers = [threading.Thread(target=probe, args=(a.port, a.cookie, until, a.every, results))]
    if a.controller:
        probers.append(threading.Thread(target=controller,
                                        args=(shlex.split(a.controller), until, a.every, controllers)))
    for t in probers:
        t.start()
    most_fds = most_threads = 0
    next_top_up = 0.0
    while time.monotonic() < until:
        now = time.monotonic()
        if now >= next_top_up:
            load.top_up()
            next_top_up = now + 1
        load.trickle(now)
        load.step(0.1)
        most_fds = max(most_fds, descriptors(a.pid))
        most_threads = max(most_threads, proc_status(a.pid, "Threads"))
    for t in probers:
        t.join()
    held = {k: len(v) for k, v in load.clients.items()}
    load.close_all()

    print("%s load: %s; held at the end: %s" % (a.case, load.counts, held), flush=True)
    least = {"mixed": SILENT + len(SLOW_FROM) * SLOW_EACH, "silent": FLOOD_SILENT, "slow": FLOOD_SLOW}[a.case]
    report(load.counts["connected"] > least * len(load.ports), "the load ran",
           "%d connections made" % load.counts["connected"])
    report(len(results) >= int(a.seconds // a.every), "signed-in requests made", "%d" % len(results))
    for i, (status, took) in enumerate(results):
        report(status == 200 and took < ANSWER_LIMIT, "signed-in GET /settings %d" % (i + 1),
               "%s in %.2f s" % (status, took))
    if a.controller:
        report(len(controllers) >= int(a.seconds // a.every), "controller connections made", "%d" % len(controllers))
        for i, (took, out) in enumerate(controllers):
            report(took is not None and took < ANSWER_LIMIT, "controller connection %d" % (i + 1),
                   "accessories read in %.2f s" % took if took is not None else "failed: %s" % out)
    report(most_fds < a.max_fds, "descriptors under load", "at most %d" % most_fds)
    report(most_threads < a.max_threads, "threads under load", "at most %d" % most_threads)
    if a.case != "mixed":
        return 1 if failed else 0
    report(load.counts["upload 100 Continue"] == 0, "uploads without a session never told to go on",
           "%d answered 100 Continue" % load.counts["upload 100 Continue"])

    # The memory check waits for what it checks: until the resident memory is
    # back within 64 MiB of where it was, for at most --settle seconds.
    settled_by = time.monotonic() + a.settle
    while True:
        rss_after = proc_status(a.pid, "VmRSS")
        if rss_after - rss_before <= 64 * 1024 or time.monotonic() >= settled_by:
            break
        time.sleep(0.5)
    took = a.settle - max(0.0, settled_by - time.monotonic())
    report(rss_after - rss_before <= 64 * 1024, "memory within %d s after the load" % a.settle,
           "%d KiB before, %d KiB after %.1f s" % (rss_before, rss_after, took))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
