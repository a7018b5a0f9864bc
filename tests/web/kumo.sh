#!/usr/bin/env bash
# The Kumo card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake Kumo Cloud over HTTPS with a test CA and a
# fake unit (fake_kumo.py); in headless Chromium the card refuses a wrong
# password, signs in with the right one, names the unit it found and the
# one it skipped, and then shows its status.
#
#   kumo.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, openssl or namespaces are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../kumo-bridge/fake.sh"

if outside "$@"; then
  need_tools openssl
  card_enter kumo.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
kumo_lan "$run"
card_test kumo.mjs 18775 "Mitsubishi Kumo Cloud"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
