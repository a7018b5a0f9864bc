#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# "dyson add" asks for the sticker's Wi-Fi password and saves only its hash,
# owner-only; "dyson list" shows the fan. After pairing, hap-controller
# reads the fake's state and readings, then switches the fan on, sets its
# speed, swing and auto; mosquitto_sub sees each STATE-SET and the fake's
# answers come back as events. Added again with a wrong password, the fan
# is refused with CONNACK 5, which the log names.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
. "$here/fake.sh"
port=51826
trap stop_all EXIT

run_dir "$work/run"
dyson_lan "$run"
hash=$(dyson_hash "$dyson_wifi")

out=$(printf '%s\n' "$dyson_wifi" |
  "$server" dyson add -dir "$state" -ssid "$dyson_ssid" -host "$dyson_host" -name Bedroom 2>&1) || fail "dyson add: $out"
[ "$out" = "Wi-Fi password from the sticker: 
saved Bedroom at $dyson_host; restart the helper to bring it into Home" ] || fail "dyson add printed: $out"
saved_whole "$state/bridge/accounts.json"
saved_as "$state/bridge/accounts.json" dyson \
  "[{\"id\": \"$dyson_serial\", \"product\": \"$dyson_product\", \"host\": \"$dyson_host\", \"password\": \"$hash\", \"name\": \"Bedroom\"}]"
! grep -qF "$dyson_wifi" "$state/bridge/accounts.json" || fail "the Wi-Fi password is saved"
out=$("$server" dyson list -dir "$state" 2>&1) || fail "dyson list: $out"
[ "$out" = "Bedroom  $dyson_host  dyson:$dyson_serial" ] || fail "dyson list printed: $out"

mosquitto_sub -h "$dyson_host" -u "$dyson_watch_user" -P "$dyson_watch_password" \
  -t "$dyson_product/$dyson_serial/command" -v >"$run/sub.log" 2>&1 &
peers+=($!)
pair_bridge "$port" "1 device" dyson.js
(cd "$work" && node dyson.js drive "$port" "$run/main.json" Bedroom "$dyson_product/$dyson_serial/command" "$run/sub.log") ||
  fail "dyson.js drive"
grep -q '^set fnsp=0006$' "$run/fake.log" || fail "no speed 6 reached the fake: $(cat "$run/fake.log")"
stop_server

# Added again with another password and no name: the saved name stays, the
# hash changes, and the fan's broker refuses it.
out=$(printf 'not the password\n' | "$server" dyson add -dir "$state" -ssid "$dyson_ssid" -host "$dyson_host" 2>&1) ||
  fail "dyson add again: $out"
out=$("$server" dyson list -dir "$state" 2>&1) || fail "dyson list: $out"
[ "$out" = "Bedroom  $dyson_host  dyson:$dyson_serial" ] || fail "dyson list printed: $out"
bridge_start "$port"
await "dyson $dyson_serial: dyson: the fan refused its serial and password"
grep -q "Sending CONNACK to 192.0.2.1 (0, 5)" "$run/broker.log" ||
  fail "no CONNACK 5 in the broker's log: $(tail -n 20 "$run/broker.log")"
stop_server
echo done
