"""Prints the benchmark side by side: per controller step, each device's
wall time (as the controller saw it), the device's share of it, and the
datagrams and payload bytes the device sent in it; then each device's CPU
seconds and peak resident memory.

The device's share ("device ms") is the time the wire waited on the device:
for every datagram the device sent, the time since the datagram before it,
whichever side sent that (kernel receive timestamps, sniff.py). What the
controller spends decoding, storing and deciding ends with a datagram from
the controller and is not in it. A device that waits on purpose (the
server's timer step waits 2 s for the timer) has that wait in it too.

    python3 bench_table.py RUN_DIR   (bench.txt and DEVICE.datagrams in it)
"""
import json
import os
import sys

DEVICES = ("server", "light", "shaped")
PORT = 5540

run_dir = sys.argv[1]
steps = {}  # (device, run, step) -> (start ms, end ms, wall ms)
order = []
cpu = {}
peak = {}
for line in open(os.path.join(run_dir, "bench.txt")):
    device, run, rest = line.rstrip("\n").split(" ", 2)
    if run == "usage":
        ticks, hz, hwm = rest.split()
        cpu[device] = cpu.get(device, 0.0) + int(ticks) / int(hz)
        peak[device] = max(peak.get(device, 0), int(hwm))
        continue
    try:
        rec = json.loads(rest)
    except ValueError:
        continue
    if "step" not in rec:
        continue
    key = (run, rec["step"])
    if key not in order:
        order.append(key)
    steps[(device,) + key] = (rec.get("start"), rec.get("end"), rec["ms"])


def datagrams(device):
    """[(ms, sent by the device, payload bytes)] in time order."""
    path = os.path.join(run_dir, device + ".datagrams")
    out = []
    if not os.path.exists(path):
        return out
    for line in open(path):
        ns, _src, sport, _dst, dport, n = line.split()
        if int(sport) == PORT and int(dport) != PORT:
            out.append((int(ns) / 1e6, True, int(n)))
        elif int(dport) == PORT and int(sport) != PORT:
            out.append((int(ns) / 1e6, False, int(n)))
    out.sort()
    return out


def device_side(dgrams, start, end):
    """(ms waited on the device, datagrams sent, bytes sent) within [start, end]."""
    waited, sent, sent_bytes = 0.0, 0, 0
    prev = None
    for t, by_device, n in dgrams:
        if t < start or t > end:
            continue
        if by_device:
            sent += 1
            sent_bytes += n
            if prev is not None:
                waited += t - prev
        prev = t
    return waited, sent, sent_bytes


figures = {}  # (device, run, step) -> (wall, device ms, sent, bytes)
for device in DEVICES:
    dg = datagrams(device)
    for key in order:
        got = steps.get((device,) + key)
        if got is None:
            continue
        start, end, wall = got
        if start is None:
            figures[(device,) + key] = (wall, None, None, None)
        else:
            figures[(device,) + key] = (wall,) + device_side(dg, start, end)


def cell(v, fmt="{:.0f}"):
    return "-" if v is None else fmt.format(v)


def ratio(a, b):
    return "-" if a is None or not b else f"{a / b:.2f}"


present = [d for d in DEVICES if any((d,) + k in figures for k in order)]
print("wall: the step as the controller saw it, ms; device ms: the time the wire waited on the device;")
print("sent: datagrams / payload bytes the device sent; ratio: server / shaped reference")
print()
head = f"{'run':<4}{'step':<38}"
for d in present:
    head += f"{d + ' wall':>13}{'device ms':>10}{'sent':>14}"
head += f"{'wall':>7}{'device':>7}{'dgrams':>7}{'bytes':>7}"
print(head)
for key in order:
    row = f"{key[0]:<4}{key[1]:<38}"
    for d in present:
        f = figures.get((d,) + key)
        if f is None:
            row += f"{'-':>13}{'-':>10}{'-':>14}"
            continue
        wall, turn, sent, sent_bytes = f
        sent_cell = "-" if sent is None else f"{sent}/{sent_bytes}"
        row += f"{wall:>13}{cell(turn, '{:.1f}'):>10}{sent_cell:>14}"
    s, r = figures.get(("server",) + key), figures.get(("shaped",) + key)
    if s and r:
        row += f"{ratio(s[0], r[0]):>7}{ratio(s[1], r[1]):>7}{ratio(s[2], r[2]):>7}{ratio(s[3], r[3]):>7}"
    print(row)
print()
print(f"{'device':<12}{'CPU s':>8}{'peak RSS MiB':>14}")
for device in present:
    if device in cpu:
        print(f"{device:<12}{cpu[device]:>8.2f}{peak[device] / 1024:>14.1f}")
