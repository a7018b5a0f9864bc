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
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_browser
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/dashboard.mjs"
  netns_enter "$chrome"
fi

chrome=$4
netns_run "$work/run"
port=18750
mkdir -p "$state/bridge"
printf '{"delay": "30m", "doors": ["Garage"]}\n' >"$state/bridge/doorwatch.json"
started=$(date -u +%Y-%m-%dT%H:%M:%SZ)
deadline=$(date -u -d '+20 minutes' +%Y-%m-%dT%H:%M:%SZ)
printf '{"Helper": {"timers": {"1": {"seconds": 1200, "label": "Sprinkler", "started": "%s", "deadline": "%s"}}, "alerts": {}, "dates": {}}}\n' \
  "$started" "$deadline" >"$state/state.json"

trap web_stop EXIT
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port" -bridge
node "$work/dashboard.mjs" "$server" "$state" "$port" "$chrome" "$log" || fail "the dashboard script failed"
