#!/usr/bin/env bash
# On demand, not in CI: what an idle brivanta-server costs. In a private
# network namespace (the same veth pair as the controller tests), the server
# starts unpaired; after it settled, over SECONDS it is measured twice:
# quiet, then while a neighbour sends mDNS queries for services it does not
# have (10 a second, from an IPv6 link-local address, as phones and speakers
# on a home network do). For each: wake-ups (voluntary context switches,
# summed over the server's threads, sampled each second so a thread that
# ends counts up to its last sample) and CPU time.
#
#   tests/matter-controller/idle.sh SERVER_BINARY [SECONDS]
#
# Exit 77 (skipped) where network namespaces cannot be made.
set -euo pipefail
server=$(realpath "$1")
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${IDLE_INSIDE:-}" ]; then
  . "$here/../lib/peers.sh"
  need_netns
  exec env IDLE_INSIDE=1 unshare -n bash "$0" "$server" "$seconds"
fi

# No duplicate address detection: the link-local addresses are usable at once.
sysctl -qw net.ipv6.conf.default.accept_dad=0 net.ipv6.conf.all.accept_dad=0
. "$here/../lib/peers.sh"
veth_pair
work=$(mktemp -d)
pid=
querier=
cleanup() {
  [ -n "$querier" ] && kill "$querier" 2>/dev/null
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$server" -dir "$work" -iface va -ui off >"$work/log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  grep -q "ready to pair" "$work/log" && break
  sleep 0.1
done
grep -q "ready to pair" "$work/log" || { cat "$work/log" >&2; exit 1; }
# Past the start's announcements.
sleep 10

# measure WHAT: samples every thread's counters each second for the window;
# a thread's wake-ups count up to its last sample.
measure() {
  /usr/bin/python3 - "$pid" "$seconds" "$1" <<'PY'
import os, sys, time
pid, seconds, what = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
hz = os.sysconf("SC_CLK_TCK")

def cpu():
    f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / hz

def threads():
    """tid -> (voluntary switches, involuntary switches, ns on a CPU)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            v = n = 0
            for line in open(f"/proc/{pid}/task/{tid}/status"):
                if line.startswith("voluntary_ctxt_switches:"):
                    v = int(line.split()[1])
                elif line.startswith("nonvoluntary_ctxt_switches:"):
                    n = int(line.split()[1])
            ns = int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
            out[tid] = (v, n, ns)
        except FileNotFoundError:
            pass
    return out

first, last = threads(), {}
c0 = cpu()
for _ in range(seconds):
    time.sleep(1)
    last.update(threads())
c1 = cpu()
delta = [tuple(x - y for x, y in zip(now, first.get(t, (0, 0, 0)))) for t, now in last.items()]
vol, nonvol, ns = (sum(d[i] for d in delta) for i in range(3))
print(f"{what:<24}{seconds:>5}{len(last):>9}{vol:>10}{vol / seconds:>8.1f}{nonvol:>11}{ns / 1e6:>10.1f}{(c1 - c0) * 1000:>12.0f}")
PY
}

echo "$(basename "$server") idle, pid $pid"
# CPU ms: the threads' time on a CPU (schedstat, nanoseconds); ticks ms: the
# process's user and system time in clock ticks (10 ms steps).
printf '%-24s%5s%9s%10s%8s%11s%10s%12s\n' "phase" "s" "threads" "wake-ups" "per s" "involunt." "CPU ms" "ticks ms"
measure "quiet"
/usr/bin/python3 - <<'PY' &
import socket, struct, time
# A query for a service nobody here has, from vb's link-local address.
q = struct.pack("!HHHHHH", 0, 0, 1, 0, 0, 0)
for label in (b"_elsewhere", b"_tcp", b"local"):
    q += bytes([len(label)]) + label
q += b"\x00" + struct.pack("!HH", 12, 1)
s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, socket.if_nametoindex("vb"))
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_HOPS, 255)
while True:
    s.sendto(q, ("ff02::fb", 5353, 0, socket.if_nametoindex("vb")))
    time.sleep(0.1)
PY
querier=$!
measure "mDNS queries, 10/s"
