#!/usr/bin/env bash
# The WLED card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake WLED controller (fake_wled.py) serves on
# 192.0.2.2:80 and python3-zeroconf announces it as _wled._tcp; in headless
# Chromium the card refuses a malformed address, finds the controller, adds
# it and says to restart, and then reads "Update WLED" with its status.
#
#   wled.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, python3-zeroconf or
# namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../wled-bridge/fake.sh"

if outside "$@"; then
  need_zeroconf
  card_enter wled.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
wled_lan "$run"
card_test wled.mjs 18761 WLED
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
