#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The relays live in a second namespace behind a veth pair, the later
# generation at 192.0.2.2 and the first at 192.0.2.3, both on port 80 as real
# ones. After adding and pairing, hap-controller switches each on (checked
# at the fake) and sees a change made at the relay itself as an event.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
trap stop_all EXIT

run_dir "$work/run"
home_lan 192.0.2.2 192.0.2.3
root=$(cd "$here/../.." && pwd)
fake="$root/internal/drivers/shelly/testing/fake_shelly.py"
serve_there "$run/gen2.log" /usr/bin/python3 "$fake" 192.0.2.2 80 2 "hall pass"
serve_there "$run/gen1.log" /usr/bin/python3 "$fake" 192.0.2.3 80 1 "porch pass"
started "$run/gen2.log" "^listening on" "the fake Plus 1"
started "$run/gen1.log" "^listening on" "the fake Shelly 1"

# A device with a password added without it is refused, nothing saved.
if out=$("$server" shelly add -dir "$state" 192.0.2.2 2>&1); then fail "added without its password: $out"; fi
[ "$out" = "brivanta-server: this Shelly has a password: type the one set in the Shelly app" ] || fail "shelly add printed: $out"
# A wrong password is refused by the device's digest check.
if out=$(printf 'nope\n' | "$server" shelly add -dir "$state" -password 192.0.2.2 2>&1); then fail "added with a wrong password"; fi
[ "$out" = "brivanta-server: shelly: the device wants its password, or refused the one saved" ] || fail "shelly add printed: $out"

out=$(printf 'hall pass\n' | "$server" shelly add -dir "$state" -password 192.0.2.2 2>&1) || fail "shelly add: $out"
[ "$out" = "saved Hall (Plus1): switch:0; restart the helper to show it in Home" ] || fail "shelly add printed: $out"
out=$(printf 'porch pass' | "$server" shelly add -dir "$state" -password -as outlet 192.0.2.3 2>&1) || fail "shelly add: $out"
[ "$out" = "saved Porch (SHSW-1): switch:0; restart the helper to show it in Home" ] || fail "shelly add printed: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
saved_as "$accounts" shelly '[{"name": "Hall", "ip": "192.0.2.2", "mac": "a8032ab1c0de", "gen": 2, "model": "Plus1",
  "firmware": "1.0.8", "password": "hall pass", "mode": "switch", "parts": ["switch:0"]},
  {"name": "Porch", "ip": "192.0.2.3", "mac": "c45bbec0ffee", "gen": 1, "model": "SHSW-1",
  "firmware": "20230913-112003/v1.14.0-gcb84623", "password": "porch pass", "mode": "outlet", "parts": ["switch:0"]}]'
out=$("$server" shelly list -dir "$state" 2>&1) || fail "shelly list: $out"
want=$(printf 'Hall\t192.0.2.2\ta8032ab1c0de\tswitch:0\nPorch\t192.0.2.3\tc45bbec0ffee\tswitch:0')
[ "$out" = "$want" ] || fail "shelly list printed: $out"

pair_bridge "$port" "2 devices" shelly.js
(cd "$work" && node shelly.js drive "$port" "$run/main.json" Hall 49 http://192.0.2.2 Porch 47 http://192.0.2.3) ||
  fail "shelly.js drive"
stop_server
grep -q '^set switch:0 on=true' "$run/gen2.log" || fail "no switch-on reached the Plus 1: $(cat "$run/gen2.log")"
grep -q '^set switch:0 on=true' "$run/gen1.log" || fail "no switch-on reached the Shelly 1: $(cat "$run/gen1.log")"
! grep -qF -e "hall pass" -e "porch pass" "$log" || fail "a password reached the log"
echo done
