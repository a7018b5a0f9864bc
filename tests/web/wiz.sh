#!/usr/bin/env bash
# The WiZ card end to end: in a second network namespace, the devices' home
# network joined to the server's by a veth pair, a fake colour bulb
# (brivanta-fake-wiz) answers the registration broadcast and the JSON
# methods on UDP 38899; in headless Chromium the card refuses a malformed
# address, finds and adds the bulb, ends on "Restart the helper to finish",
# and then reads "Update WiZ lights and plugs" with its status;
# accounts.json holds the bulb, owner-only.
#
#   wiz.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake's
# program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
fake="$(dirname "$server")/../../tests/brivanta-fake-wiz"

if outside "$@"; then
  need_built "$fake" brivanta-fake-wiz
  card_enter wiz.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT

home_lan 192.0.2.30
# A home network's default route, which the limited broadcast follows.
ip route add default dev va
serve_there "$run/wiz.log" "$fake" 0.0.0.0:38899 a8bb50d2c1f0 ESP01_SHRGB1C_31
started "$run/wiz.log" "listening on" "the fake bulb"

card_test wiz.mjs 18761 "WiZ lights and plugs"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
