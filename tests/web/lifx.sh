#!/usr/bin/env bash
# The LIFX card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake LIFX bulb (fake_lifx.py) answers on UDP
# 56700 of 192.0.2.2; in headless Chromium the card refuses a malformed
# address, finds the bulb by broadcast, adds it under its label and says to
# restart, and then reads "Update LIFX" with its status.
#
#   lifx.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../lifx-bridge/fake.sh"

if outside "$@"; then
  card_enter lifx.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
lifx_lan "$run"
card_test lifx.mjs 18763 LIFX
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
