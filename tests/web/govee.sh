#!/usr/bin/env bash
# The Govee card end to end: in a second network namespace, joined to the
# server's by a veth pair with multicast routed over it, a fake light with
# LAN control on (brivanta-fake-govee) answers the scan to
# 239.255.255.250:4001; in headless Chromium the card refuses a malformed
# address, finds and adds the light through the helper's hub on port 4002,
# ends on "Restart the helper to finish", and then reads "Update Govee
# light" with its status; accounts.json holds the light, owner-only.
#
#   govee.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake's
# program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
fake="$(dirname "$server")/../../tests/brivanta-fake-govee"

if outside "$@"; then
  need_built "$fake" brivanta-fake-govee
  card_enter govee.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT

home_lan -m 192.0.2.40
serve_there "$run/govee.log" "$fake" 192.0.2.40 1F:80:C5:32:32:36:72:4E H6159
started "$run/govee.log" "listening on" "the fake light"

card_test govee.mjs 18761 "Govee light"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
