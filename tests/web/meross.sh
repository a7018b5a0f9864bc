#!/usr/bin/env bash
# The Meross card end to end: the fake Meross cloud on loopback HTTPS behind
# a test certificate authority, and in a second network namespace a fake
# strip on 192.0.2.2:80 (both from tests/meross-bridge/fakes.sh); in headless
# Chromium the card refuses a host name and a wrong password, adds the strip
# with the account's password, and then shows its status.
#
#   meross.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or openssl are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools openssl
  card_enter meross.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 192.0.2.2
. "$here/../meross-bridge/fakes.sh"
meross_fakes
card_test meross.mjs 18781 Meross
saved_whole "$state/bridge/accounts.json"
grep -qF "plug pass 7" "$state/bridge/accounts.json" && fail "the password was saved"
stop_server
echo done
