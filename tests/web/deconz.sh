#!/usr/bin/env bash
# The deCONZ card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake deCONZ gateway (fake_deconz.py) serves on
# 192.0.2.2:80 and answers SSDP searches; in headless Chromium the card
# refuses a malformed address, finds the gateway, pairs with it, adds it and
# says to restart, and then reads "Update deCONZ" with its status.
#
#   deconz.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../deconz-bridge/fake.sh"

if outside "$@"; then
  card_enter deconz.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
deconz_lan "$run"
card_test deconz.mjs 18763 deCONZ
saved_whole "$state/bridge/accounts.json"
grep -q "^paired$" "$run/fake.log" || fail "the fake handed out no key: $(cat "$run/fake.log")"
stop_server
echo done
