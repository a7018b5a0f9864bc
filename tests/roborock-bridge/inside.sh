#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The vacuum lives in a second namespace behind a veth pair (192.0.2.2, UDP
# 54321, as a real one). After adding and pairing, hap-controller starts it
# cleaning and sends it home (each checked at the fake) and sees its battery
# change as an event.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
token=00112233445566778899aabbccddeeff
trap stop_all EXIT

run_dir "$work/run"
home_lan 192.0.2.2
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/roborock/testing/fake_roborock.py" 192.0.2.2 "$token"
started "$run/fake.log" "^listening on" "the fake vacuum"

if out=$(printf 'ffffffffffffffffffffffffffffffff\n' | "$server" roborock add -dir "$state" -ip 192.0.2.2 2>&1); then
  fail "added with the wrong token: $out"
fi
out=$(printf '%s\n' "$token" | "$server" roborock add -dir "$state" -ip 192.0.2.2 -name Downstairs 2>&1) ||
  fail "roborock add: $out"
want="Token: 
added Downstairs (roborock.vacuum.s5, device 195939070)"
[ "$out" = "$want" ] || fail "roborock add printed: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
saved_as "$accounts" roborock '[{"ip": "192.0.2.2", "token": "'"$token"'", "id": 195939070, "name": "Downstairs",
  "model": "roborock.vacuum.s5", "firmware": "3.5.8_004028"}]'
out=$("$server" roborock list -dir "$state" 2>&1) || fail "roborock list: $out"
[ "$out" = "$(printf '195939070\t192.0.2.2\tDownstairs\troborock.vacuum.s5')" ] || fail "roborock list printed: $out"

pair_bridge "$port" "1 device" roborock.js
(cd "$work" && node roborock.js drive "$port" "$run/main.json") || fail "roborock.js drive"
stop_server
grep -q '^method app_start' "$run/fake.log" || fail "no start reached the fake: $(cat "$run/fake.log")"
grep -q '^method app_charge' "$run/fake.log" || fail "no dock reached the fake: $(cat "$run/fake.log")"
! grep -qF "$token" "$log" || fail "the token reached the log"
echo done
