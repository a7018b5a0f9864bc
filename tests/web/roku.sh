#!/usr/bin/env bash
# The Roku card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake Roku TV (fake_roku.py) serves ECP on
# 192.0.2.2:8060 and answers SSDP searches; in headless Chromium the card
# refuses a malformed address, finds the Roku with both fields left empty,
# adds it and says to restart, reads "Update Roku" with its status, and
# adds it again by address under a name of its own.
#
#   roku.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../roku-bridge/fake.sh"

if outside "$@"; then
  card_enter roku.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
roku_lan "$run"
card_test roku.mjs 18762 Roku
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
