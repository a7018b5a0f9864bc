#!/usr/bin/env bash
# The Elgato card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake Key Light (fake_elgato.py) serves on
# 192.0.2.2:9123 and python3-zeroconf announces it as _elg._tcp; in headless
# Chromium the card refuses a malformed address, finds the light, adds it
# and says to restart, and then reads "Update Elgato lights" with its status.
#
#   elgato.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, python3-zeroconf or
# namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../elgato-bridge/fake.sh"

if outside "$@"; then
  need_zeroconf
  card_enter elgato.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
elgato_lan "$run"
card_test elgato.mjs 18761 "Elgato lights"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
