#!/usr/bin/env bash
# The Awair card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake monitor (fake_awair.py) serves on
# 192.0.2.2:80; in headless Chromium the card refuses a malformed address,
# adds the monitor by its address and says to restart, and then shows its
# status.
#
#   awair.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../awair-bridge/fake.sh"

if outside "$@"; then
  card_enter awair.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
awair_lan "$run"
card_test awair.mjs 18774 Awair
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
