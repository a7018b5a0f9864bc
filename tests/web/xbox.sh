#!/usr/bin/env bash
# The Xbox card end to end: in headless Chromium the card asks for the
# console's address and live ID, refuses a malformed live ID on the page,
# saves the console and then reads "Update Microsoft Xbox" with its status.
# Nothing is reached on the network: the console is only saved.
#
#   xbox.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter xbox.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan
card_test xbox.mjs 18762 "Microsoft Xbox"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
