#!/usr/bin/env bash
# The Midea card end to end: in a second network namespace, joined to the
# server's by a veth pair with a default route over it, a fake unit
# (fake_midea.py) answers its LAN packets and the discovery broadcast on
# 192.0.2.2; in headless Chromium the card refuses a host name, finds the
# unit, adds it and says to restart, and then shows its status.
#
#   midea.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../midea-bridge/fake.sh"

if outside "$@"; then
  card_enter midea.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
midea_lan "$run"
card_test midea.mjs 18771 "Midea air conditioner"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
