#!/usr/bin/env bash
# The TP-Link Kasa card end to end: in a second network namespace, the
# devices' "home network" joined to the server's by a veth pair, the fake
# Kasa devices (brivanta-fake-kasa: a plug and a strip of two sockets) answer
# the discovery broadcast on UDP 9999; in headless Chromium the card refuses
# a malformed address, finds and adds both devices, ends on "Restart the
# helper to finish", and then reads "Already set up"; accounts.json holds
# both, owner-only.
#
#   kasa.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake
# devices' program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
fake="$(dirname "$server")/../../tests/brivanta-fake-kasa"

if outside "$@"; then
  need_built "$fake" brivanta-fake-kasa
  card_enter kasa.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT

home_lan 192.0.2.2 192.0.2.3
# A home network's default route, which the limited broadcast follows.
ip route add default dev va
serve_there "$run/kasa.log" "$fake" outlet,192.0.2.2,8006AA,Lamp strip,192.0.2.3,8006AB,Desk,Tea,Radio
started "$run/kasa.log" "listening on" "the fake devices"

card_test kasa.mjs 18761 "TP-Link Kasa"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
