#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
set -euo pipefail
server=$1
work=$2
# Two ends of a veth pair in this one namespace: the server advertises on
# va, and what it multicasts there reaches the controller through vb.
ip link set lo up
ip link add va type veth peer name vb
ip addr add 192.0.2.1/24 dev va
ip addr add 192.0.2.2/24 dev vb
ip link set va up
ip link set vb up
state="$work/state"
rm -rf "$state" "$work/controller-storage"
mkdir -p "$state"

start_server() {
  "$server" -dir "$state" -iface va -ui off >>"$work/server.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    grep -q "ready to pair\|paired; serving" "$work/server.log" && return 0
    sleep 0.1
  done
  echo "the server did not become ready" >&2
  cat "$work/server.log" >&2
  return 1
}
stop_server() {
  kill -TERM "$pid"
  wait "$pid"
}

: >"$work/server.log"
start_server
passcode=$(sed -n 's/.*"passcode": *\([0-9]*\).*/\1/p' "$state/setup.json")
discriminator=$(sed -n 's/.*"discriminator": *\([0-9]*\).*/\1/p' "$state/setup.json")
status=0
(cd "$work" && node controller.mjs commission "$work/controller-storage" 192.0.2.1 5540 "$passcode" "$discriminator") || status=$?
stop_server || status=$?
if [ $status -eq 0 ]; then
  start_server
  (cd "$work" && node controller.mjs resume "$work/controller-storage") || status=$?
  stop_server || status=$?
fi
if [ $status -ne 0 ]; then
  echo "--- server log" >&2
  cat "$work/server.log" >&2
fi
exit $status
