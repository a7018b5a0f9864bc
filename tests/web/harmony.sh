#!/usr/bin/env bash
# The Harmony card end to end: a fake hub (internal/drivers/harmony/
# testing/fake_hub.js, on the pinned `ws`) at 192.0.2.2 port 8088 in a
# second network namespace. A helper started without the origin setting
# says on the card what is missing and asks nothing of the hub; one started
# with it refuses a blank and a malformed address, adds the hub with its
# activities and says to restart, and then shows its status.
#
#   harmony.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_browser
  # The fake hub's `ws` is the one the SimpliSafe event socket's lock pins.
  install_pinned "$here/../simplisafe-socket" "$work/hub" ws \
    "$here/../../internal/drivers/harmony/testing/fake_hub.js"
  card_enter harmony.mjs
fi

chrome=$4
port=18800
origin=http://hub-app.test
hub_log=$work/hub.log
trap stop_all EXIT
home_lan 192.0.2.2
serve_there "$hub_log" node "$work/hub/fake_hub.js" 192.0.2.2 8088 "$origin"
started "$hub_log" "^listening on" "the fake hub"

# Without the setting (harmony.mjs reads it too, and expects the card to
# name it), nothing reaches the hub and nothing is saved.
unset BRIVANTA_HARMONY_ORIGIN
run_dir "$work/bare"
mkdir -p "$state/bridge"
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
node "$work/harmony.mjs" "http://127.0.0.1:$port" "$chrome" "$server" "$state" || fail "harmony.mjs without the origin"
stop_server
! grep -q '^provision' "$hub_log" || fail "the hub was asked without the origin setting: $(cat "$hub_log")"

export BRIVANTA_HARMONY_ORIGIN=$origin
run_dir "$work/run"
card_test harmony.mjs "$port" "Logitech Harmony Hub"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
