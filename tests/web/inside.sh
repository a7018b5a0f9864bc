#!/usr/bin/env bash
# Runs inside the test's network namespace: starts the server on a fresh
# state folder and hands it to the browser script.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
chrome=$3
# The helper wants a network interface of its own besides the loopback.
netns_run "$work/run"
port=18750
trap web_stop EXIT
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
node "$work/browser.mjs" "$server" "$state" "$port" "$chrome" || fail "the browser script failed"
