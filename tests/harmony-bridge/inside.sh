#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The hub lives in a second namespace behind a veth pair (192.0.2.2, port
# 8088, as a real one). The hub's origin setting reaches the program
# through its environment. After pairing, hap-controller starts an
# activity (checked at the fake) and turns it off again, and an activity
# started with the hub's own remote reaches the controller as events.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
trap stop_all EXIT
export BRIVANTA_HARMONY_ORIGIN=http://hub-app.test

run_dir "$work/run"
home_lan 192.0.2.2
serve_there "$run/fake.log" node "$work/hub/fake_hub.js" 192.0.2.2 8088 "$BRIVANTA_HARMONY_ORIGIN"
started "$run/fake.log" "^listening on" "the fake hub"

# Without the origin setting, adding says what is missing.
out=$(env -u BRIVANTA_HARMONY_ORIGIN "$server" harmony add -dir "$state" -host 192.0.2.2 2>&1) &&
  fail "harmony add without the origin setting succeeded: $out"
grep -q "BRIVANTA_HARMONY_ORIGIN" <<<"$out" || fail "harmony add without the origin printed: $out"

out=$("$server" harmony add -dir "$state" -host 192.0.2.2 -name "Living Room" 2>&1) || fail "harmony add: $out"
[ "$out" = "saved Living Room at 192.0.2.2 with 2 activities; restart the helper to bring it into Home" ] ||
  fail "harmony add printed: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
saved_as "$accounts" harmony '[{"id": "12345678", "host": "192.0.2.2", "domain": "svcs.myharmony.com",
  "name": "Living Room", "activities": [{"id": "-1", "label": "PowerOff"}, {"id": "101", "label": "Watch TV"},
  {"id": "102", "label": "Listen to Music"}]}]'
out=$("$server" harmony list -dir "$state" 2>&1) || fail "harmony list: $out"
[ "$out" = "Living Room  192.0.2.2  harmony:12345678  2 activities" ] || fail "harmony list printed: $out"

pair_bridge "$port" "1 device" harmony.js
(cd "$work" && node harmony.js drive "$port" "$run/main.json" "Living Room" http://192.0.2.2:8088) ||
  fail "harmony.js drive"
stop_server
grep -q '^run 101$' "$run/fake.log" || fail "no start reached the fake: $(cat "$run/fake.log")"
echo done
