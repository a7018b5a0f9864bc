#!/usr/bin/env bash
# The Moen Flo card and device pages end to end: the fake Moen Flo cloud
# (tests/flo-bridge/fakes.sh: HTTPS behind a test certificate authority, on
# three loopback hosts); in headless Chromium the card refuses a wrong
# password, adds the account with its shutoff and detector, shows its
# status, and the shutoff's page changes the valve mode.
#
#   flo.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or openssl are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools openssl
  card_enter flo.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan
. "$here/../flo-bridge/fakes.sh"
flo_cloud
card_test flo.mjs 18795 "Moen Flo"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
