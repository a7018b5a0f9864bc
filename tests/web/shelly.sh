#!/usr/bin/env bash
# The Shelly card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake later-generation Shelly (fake_shelly.py)
# with a password serves on 192.0.2.2:80; in headless Chromium the card
# refuses a malformed address and a missing password, adds the relay with its
# password and says to restart, and then shows its status.
#
#   shelly.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter shelly.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 192.0.2.2
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/shelly/testing/fake_shelly.py" 192.0.2.2 80 2 \
  "hall pass"
started "$run/fake.log" "^listening on" "the fake Shelly"
card_test shelly.mjs 18771 Shelly
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
