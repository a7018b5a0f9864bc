#!/usr/bin/env bash
# The Daikin card end to end: in a second network namespace, joined to the
# server's by a veth pair with a default route over it, a fake adapter
# (fake_daikin.py) serves on 192.0.2.2:80 and answers the discovery
# broadcast on UDP 30050; in headless Chromium the card asks for both the
# address and the name, refuses a malformed address, adds the unit at the
# fake's and says to restart, and then reads "Update Daikin" with its status.
#
#   daikin.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../daikin-bridge/fake.sh"

if outside "$@"; then
  card_enter daikin.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
daikin_lan "$run"
card_test daikin.mjs 18771 Daikin
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
