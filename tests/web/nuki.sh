#!/usr/bin/env bash
# The Nuki card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake Nuki Bridge (fake_nuki.py) whose button
# was not pressed serves on the private 10.77.0.2:8080; in headless Chromium
# the card says to press the button, refuses a wrong token, adds the bridge
# with the right one and shows its locks, and then shows its status.
#
#   nuki.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter nuki.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 10.77.0.2
ip addr add 10.77.0.1/24 dev va
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/nuki/testing/fake_nuki.py" bridge 10.77.0.2 \
  8080 c0ffee1234
started "$run/fake.log" "^listening on" "the fake Nuki Bridge"
card_test nuki.mjs 18796 "Nuki"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
