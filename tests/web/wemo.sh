#!/usr/bin/env bash
# The Wemo card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake Wemo light switch (fake_wemo.py) serves on
# 192.0.2.2:49153 and answers SSDP searches; in headless Chromium the card
# refuses a malformed address, finds the Wemo, adds it and says to restart,
# and then reads "Update Wemo" with its status.
#
#   wemo.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../wemo-bridge/fake.sh"

if outside "$@"; then
  card_enter wemo.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
wemo_lan "$run"
card_test wemo.mjs 18762 Wemo
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
