#!/usr/bin/env bash
# The Dyson card end to end: in a second network namespace, joined to the
# server's by a veth pair, mosquitto stands in for the fan's own broker on
# 192.0.2.2 with the fake fan behind it (tests/dyson-bridge/fake.sh); in
# headless Chromium the card refuses a Wi-Fi name of no known fan and an
# address with a prefix, saves the fan from its sticker and says to
# restart, and then shows its status. Started with -bridge, the helper
# signs in to the fan's broker with what the card saved and the fake
# answers it.
#
#   dyson.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, mosquitto or namespaces
# are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../dyson-bridge/fake.sh"

if outside "$@"; then
  dyson_need
  card_enter dyson.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
dyson_lan "$run"
export DYSON_SSID=$dyson_ssid DYSON_WIFI=$dyson_wifi DYSON_HOST=$dyson_host
export DYSON_HASH=$(dyson_hash "$dyson_wifi")
card_test dyson.mjs 18781 "Dyson fan"
saved_whole "$state/bridge/accounts.json"
stop_server

bridge_start 51826
logged "$run/broker.log" "New client connected from 192.0.2.1:[0-9]* as brivanta-$dyson_serial .*u'$dyson_serial'" ||
  fail "the helper did not sign in to the fan's broker: $(tail -n 20 "$run/broker.log")"
logged "$run/broker.log" "Sending PUBLISH to brivanta-$dyson_serial .*'$dyson_product/$dyson_serial/status/current'" ||
  fail "the fake fan did not answer the helper: $(tail -n 20 "$run/broker.log")"
stop_server
echo done
