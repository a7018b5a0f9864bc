"""Prints the benchmark's lines side by side: per controller step the time
against brivanta-server and against the reference light and their ratio,
then each device's CPU seconds and peak resident memory."""
import json
import sys

times = {}  # (run, step) -> {device: ms}
order = []
cpu = {}
peak = {}
for line in open(sys.argv[1]):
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
    if key not in times:
        times[key] = {}
        order.append(key)
    times[key][device] = rec["ms"]

print(f"{'run':<4}{'step':<38}{'server ms':>10}{'reference ms':>14}{'ratio':>8}")
for key in order:
    s = times[key].get("server")
    r = times[key].get("reference")
    ratio = f"{s / r:.2f}" if s is not None and r else "-"
    print(f"{key[0]:<4}{key[1]:<38}{str(s):>10}{str(r):>14}{ratio:>8}")
print()
print(f"{'device':<12}{'CPU s':>8}{'peak RSS MiB':>14}")
for device in ("server", "reference"):
    if device in cpu:
        print(f"{device:<12}{cpu[device]:>8.2f}{peak[device] / 1024:>14.1f}")
