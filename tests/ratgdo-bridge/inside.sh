#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The board lives in a second namespace behind a veth pair (192.0.2.2, port
# 80, as a real one). After adding and pairing, hap-controller opens and
# closes the door, turns the light on and locks the remotes (each checked at
# the fake), sees the board's own changes as events, and sees the door come
# back after the board drops its stream.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
trap stop_all EXIT

run_dir "$work/run"
home_lan 192.0.2.2
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/ratgdo/testing/fake_ratgdo.py" 192.0.2.2 80 \
  "gar@ge pw"
started "$run/fake.log" "^listening on" "the fake ratgdo board"

if out=$(printf '\n' | "$server" ratgdo add -dir "$state" -host 192.0.2.2 2>&1); then fail "added without its password: $out"; fi
[ "$out" = "web password (empty for none): brivanta-server: the ratgdo wants its web password; type it and try again" ] ||
  fail "ratgdo add printed: $out"
out=$(printf 'gar@ge pw\n' | "$server" ratgdo add -dir "$state" -host 192.0.2.2 -name Garage 2>&1) || fail "ratgdo add: $out"
want="web password (empty for none): 
saved Garage at 192.0.2.2; restart the helper to bring it into Home"
[ "$out" = "$want" ] || fail "ratgdo add printed: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
saved_as "$accounts" ratgdo '[{"id": "240ac4123456", "host": "192.0.2.2", "name": "Garage", "mac": "24:0a:c4:12:34:56",
  "password": "gar@ge pw", "firmware": "v2.5.0", "features": ["light", "lock", "motion"]}]'
out=$("$server" ratgdo list -dir "$state" 2>&1) || fail "ratgdo list: $out"
[ "$out" = "Garage  192.0.2.2  ratgdo:240ac4123456" ] || fail "ratgdo list printed: $out"

pair_bridge "$port" "1 device" ratgdo.js
(cd "$work" && node ratgdo.js drive "$port" "$run/main.json" http://192.0.2.2) || fail "ratgdo.js drive"
stop_server
grep -q '^command /cover/garage_door/open' "$run/fake.log" || fail "no open reached the fake: $(cat "$run/fake.log")"
[ "$(grep -c '^stream' "$run/fake.log")" -ge 3 ] || fail "the stream wasn't opened again: $(cat "$run/fake.log")"
! grep -qF "gar@ge pw" "$log" || fail "the password reached the log"
echo done
