#!/usr/bin/env bash
# The steady memory bench (not a test: it prints figures). Each program given
# runs as a user starts it, with the web page and the HomeKit bridge on
# (-bridge, every other option at its default, one virtual switch), all at
# the same time and each in a private network namespace, so that what the
# machine does weighs on all alike. At each sample time it prints every
# program's resident set (RSS), its anonymous part, its peak so far, and the
# mappings that hold most of it.
#
#   steady_rss.sh WORK_DIR SECONDS[,SECONDS...] SERVER_BINARY...
#
# The update check runs 60 s after start: samples after that show what it
# leaves behind.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1
times=$2
shift 2
if ! unshare -n true 2>/dev/null; then
  echo "skipped: cannot make a network namespace here (needs root)" >&2
  exit 77
fi
mkdir -p "$work"
pids=()
names=()
trap 'for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; wait' EXIT
i=0
for bin in "$@"; do
  i=$((i + 1))
  dir="$work/state-$i"
  rm -rf "$dir"
  mkdir -p "$dir/bridge"
  echo '{"virtual": [{"id": "lamp1", "name": "Lamp", "kind": "switch"}]}' >"$dir/bridge/accounts.json"
  unshare -n bash -c '. "$0"; veth_pair; exec "$1" -dir "$2" -iface va -bridge' \
    "$here/../lib/peers.sh" "$(realpath "$bin")" "$dir" >"$work/server-$i.log" 2>&1 &
  pids+=($!)
  names+=("$i: $bin")
done
start=$(date +%s)
for t in ${times//,/ }; do
  while [ $(($(date +%s) - start)) -lt "$t" ]; do sleep 1; done
  echo "== $t s after start"
  for k in "${!pids[@]}"; do
    p=${pids[$k]}
    echo "-- ${names[$k]}"
    awk '/^(Rss|Anonymous|Private_Clean|Shared_Clean):/ {printf "%s %.1f MiB  ", $1, $2 / 1024} END {print ""}' \
      "/proc/$p/smaps_rollup"
    # The peak so far (VmHWM): start-up's, unless later work went higher.
    awk '/^(Threads|VmHWM):/ {printf "%s %s  ", $1, ($1 == "VmHWM:") ? sprintf("%.1f MiB", $2 / 1024) : $2} END {print ""}' \
      "/proc/$p/status"
    /usr/bin/python3 "$here/mappings.py" "/proc/$p/smaps" 8
  done
done
