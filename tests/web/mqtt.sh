#!/usr/bin/env bash
# The MQTT broker card end to end in headless Chromium: a malformed address
# is refused, a broker is saved with its user name and password, and adding
# it again with the password left empty keeps the saved one; the card then
# shows its status.
#
#   mqtt.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter mqtt.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
veth_pair
card_test mqtt.mjs 18763 "MQTT broker"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
