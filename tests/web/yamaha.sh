#!/usr/bin/env bash
# The Yamaha card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake MusicCast receiver (fake_yamaha.py) serves
# 192.0.2.2:80 and answers SSDP searches; in headless Chromium the card
# refuses a malformed address, finds the receiver with both fields left empty,
# adds it and says to restart, reads "Update Yamaha" with its status, and
# adds it again by address under a name of its own.
#
#   yamaha.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../yamaha-bridge/fake.sh"

if outside "$@"; then
  card_enter yamaha.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
yamaha_lan "$run"
card_test yamaha.mjs 18762 Yamaha
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
