#!/usr/bin/env python3
"""A hostile LAN against the web port, and what the server spends on it.

For the length of the load, at once:
  * silent clients from one address that connect and say nothing,
  * slow request bodies from five addresses, a byte every two seconds,
  * unauthenticated snapshot uploads of 31 MB with "Expect: 100-continue",
    sending their bodies whether asked to or not, eight at a time,
each topped up every second as the server closes or answers them, while a signed-in
GET /settings runs every 5 s on a connection of its own. The server's
descriptors and threads are sampled throughout, its resident memory before
the load and after it, until it is back (at most a minute later). Each measure prints "ok" or "FAIL"; the exit
status is 1 when any failed.

  load.py --pid PID --port PORT --cookie 'name=value; ...' [--seconds 30]
"""
import argparse
import http.client
import os
import resource
import selectors
import socket
import sys
import threading
import time

SERVER = "192.0.2.1"
SILENT_FROM = "192.0.2.20"
SLOW_FROM = ["192.0.2.10", "192.0.2.11", "192.0.2.12", "192.0.2.13", "192.0.2.14"]
UPLOAD_FROM = "192.0.2.30"
SILENT = 400
SLOW_EACH = 64
UPLOADS = 8
UPLOAD_BYTES = 31_000_000
SLOW_HEADER = (b"POST /login HTTP/1.1\r\nHost: helper\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               b"Content-Length: 100000\r\n\r\n")
UPLOAD_HEADER = ("POST /snapshot/restore HTTP/1.1\r\nHost: helper\r\nContent-Type: application/octet-stream\r\n"
                 "Expect: 100-continue\r\nContent-Length: %d\r\n\r\n" % UPLOAD_BYTES).encode()
CHUNK = bytes(256 * 1024)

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

    def __init__(self, kind, sock):
        self.kind = kind
        self.sock = sock
        self.out = b""
        self.body_left = 0
        self.next_byte = 0.0
        self.answer = b""


class Load:
    def __init__(self, port):
        self.port = port
        self.sel = selectors.DefaultSelector()
        self.clients = {"silent": [], "slow": [], "upload": []}
        self.counts = {"connected": 0, "closed by the server": 0, "connect failed": 0,
                       "upload 100 Continue": 0, "upload answered": 0, "upload bytes sent": 0}

    def connect(self, kind, src):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.bind((src, 0))
            s.settimeout(2)
            s.connect((SERVER, self.port))
        except OSError:
            s.close()
            self.counts["connect failed"] += 1
            return
        s.setblocking(False)
        self.counts["connected"] += 1
        c = Client(kind, s)
        c.src = src
        if kind == "slow":
            c.out = SLOW_HEADER
            c.next_byte = time.monotonic() + 2
        elif kind == "upload":
            c.out = UPLOAD_HEADER
            c.body_left = UPLOAD_BYTES
        self.clients[kind].append(c)
        self.sel.register(s, selectors.EVENT_READ | (selectors.EVENT_WRITE if c.out or c.body_left else 0), c)

    def drop(self, c):
        self.sel.unregister(c.sock)
        c.sock.close()
        self.clients[c.kind].remove(c)

    def top_up(self):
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


def probe(port, cookie, until, results):
    """A signed-in GET /settings every 5 s, each on a connection of its own."""
    next_at = time.monotonic()
    while next_at < until:
        time.sleep(max(0.0, next_at - time.monotonic()))
        started = time.monotonic()
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=3)
            conn.request("GET", "/settings", headers={"Cookie": cookie})
            answer = conn.getresponse()
            answer.read()
            results.append((answer.status, time.monotonic() - started))
            conn.close()
        except (OSError, http.client.HTTPException) as e:
            results.append((repr(e), time.monotonic() - started))
        next_at += 5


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
    a = p.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    rss_before = proc_status(a.pid, "VmRSS")
    load = Load(a.port)
    results = []
    started = time.monotonic()
    until = started + a.seconds
    prober = threading.Thread(target=probe, args=(a.port, a.cookie, until, results))
    prober.start()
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
    prober.join()
    held = {k: len(v) for k, v in load.clients.items()}
    load.close_all()

    print("load: %s; held at the end: %s" % (load.counts, held), flush=True)
    report(load.counts["connected"] > SILENT + len(SLOW_FROM) * SLOW_EACH, "the load ran",
           "%d connections made" % load.counts["connected"])
    report(len(results) >= int(a.seconds // 5), "signed-in requests made", "%d" % len(results))
    for i, (status, took) in enumerate(results):
        report(status == 200 and took < 3, "signed-in GET /settings %d" % (i + 1),
               "%s in %.2f s" % (status, took))
    report(most_fds < 512, "descriptors under load", "at most %d" % most_fds)
    report(most_threads < 128, "threads under load", "at most %d" % most_threads)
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
