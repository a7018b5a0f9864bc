#!/usr/bin/env bash
# The Yeelight card end to end: in a second network namespace, the devices'
# home network joined to the server's by a veth pair with multicast routed
# over it, a fake colour bulb (brivanta-fake-yeelight) answers the search on
# UDP 1982 and the commands on TCP 55443; in headless Chromium the card
# refuses a malformed address, finds and adds the bulb, ends on "Restart the
# helper to finish", and then reads "Update Yeelight" with its status;
# accounts.json holds the bulb, owner-only.
#
#   yeelight.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake's
# program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
fake="$(dirname "$server")/../../tests/brivanta-fake-yeelight"

if outside "$@"; then
  need_built "$fake" brivanta-fake-yeelight
  card_enter yeelight.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT

home_lan -m 192.0.2.30
serve_there "$run/yeelight.log" "$fake" 0.0.0.0:55443 192.0.2.30 0x000000000015243f color
started "$run/yeelight.log" "listening on" "the fake bulb"

card_test yeelight.mjs 18761 Yeelight
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
