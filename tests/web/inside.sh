#!/usr/bin/env bash
# Runs inside the test's network namespace: starts the server on a fresh
# state folder and hands it to the browser script.
set -euo pipefail
server=$1
work=$2
chrome=$3
# The helper wants a network interface of its own besides the loopback.
. "$(dirname "$0")/../lib/peers.sh"
veth_pair
state=$(mktemp -d "$work/state-XXXXXX")
port=18750
"$server" -dir "$state" -iface va -ui ":$port" >"$work/server.log" 2>&1 &
pid=$!
cleanup() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
for _ in $(seq 100); do
  if curl -fsS "http://127.0.0.1:$port/healthz" >/dev/null 2>&1; then break; fi
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the server ended at start:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
status=0
node "$work/browser.mjs" "$server" "$state" "$port" "$chrome" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- server log" >&2
  tail -n 40 "$work/server.log" >&2
fi
exit "$status"
