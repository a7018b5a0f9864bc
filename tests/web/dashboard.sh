#!/usr/bin/env bash
# The dashboard end to end: in headless Chromium the page redraws itself every
# 5 seconds, its SVG graphs and timeline draw, and a running timer is
# cancelled and a driver restarted from it. The helper starts with timer 1
# running (a wait kept in state.json is turned back on at start) and with the
# door reminders on the HomeKit bridge, a driver that needs no device to talk
# to. Everything runs in a private network namespace.
#
#   dashboard.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
set -euo pipefail
server=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../lib/peers.sh"
. "$here/../lib/web.sh"

if [ "${3:-}" != "--inside" ]; then
  need_browser
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/dashboard.mjs"
  exec unshare -n bash "$0" "$server" "$work" --inside "$chrome"
fi

chrome=$4
veth_pair
state=$(mktemp -d "$work/state-XXXXXX")
port=18750
mkdir -p "$state/bridge"
printf '{"delay": "30m", "doors": ["Garage"]}\n' >"$state/bridge/doorwatch.json"
started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
deadline=$(date -u -d '+20 minutes' +%Y-%m-%dT%H:%M:%SZ)
printf '{"Helper": {"timers": {"1": {"seconds": 1200, "label": "Sprinkler", "started": "%s", "deadline": "%s"}}, "alerts": {}, "dates": {}}}\n' \
  "$started" "$deadline" >"$state/state.json"

trap 'web_stop; rm -rf "$state" "$state.log"' EXIT
: >"$state.log"
web_start "$server" "$state" "$state.log" "$port" -iface va -ui ":$port" -bridge

status=0
node "$work/dashboard.mjs" "$server" "$state" "$port" "$chrome" "$state.log" || status=$?
if [ "$status" -ne 0 ]; then
  echo "--- server log" >&2
  tail -n 40 "$state.log" >&2 || true
fi
exit "$status"
