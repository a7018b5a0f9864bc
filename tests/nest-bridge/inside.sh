#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# Google lives in a second namespace behind a veth pair (192.0.2.3, HTTPS
# 443, with a certificate of a test CA the program is told to trust). After
# adding and pairing, hap-controller reads the thermostat, sets cool mode
# and a target (each checked at the fake), and sees the room temperature
# the fake reports as an event.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
trap stop_all EXIT

run_dir "$work/run"
dir="$run"
test_ca "$dir" Nest 192.0.2.3
home_lan 192.0.2.3
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/nest/testing/fake_google.py" 192.0.2.3 \
  "$dir/cloud.pem" "$dir/cloud.key"
started "$run/fake.log" "^listening on" "the fake Google"
export BRIVANTA_NEST_TOKEN_URL=https://192.0.2.3/oauth2/v4/token BRIVANTA_NEST_API=https://192.0.2.3/v1/ \
  BRIVANTA_NEST_ROOTS="$dir/ca.pem"

out=$(/usr/bin/python3 "$here/../lib/terminal.py" "OAuth client secret: " "csec" "Refresh token: " "rt-1" -- \
  "$server" nest add -dir "$state" -project p1 -client-id cid) || fail "nest add: $out"
grep -qF "added Hall (device t1)" <<<"$out" || fail "nest add printed: $out"
grep -qF "rt-1" <<<"$out" && fail "the refresh token was shown: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
saved_as "$accounts" nest '[{"project": "p1", "client_id": "cid", "client_secret": "csec", "refresh_token": "rt-1",
  "devices": [{"id": "t1", "name": "Hall", "modes": ["HEAT", "COOL", "HEATCOOL", "OFF"]}]}]'
out=$("$server" nest list -dir "$state" 2>&1) || fail "nest list: $out"
[ "$out" = "$(printf 'p1\tt1\tHall')" ] || fail "nest list printed: $out"

pair_bridge "$port" "1 device" nest.js
(cd "$work" && node nest.js drive "$port" "$run/main.json" https://192.0.2.3 "$dir/ca.pem") || fail "nest.js drive"
stop_server
grep -q '^command .*"mode": "COOL"' "$run/fake.log" || fail "no cool mode reached the fake: $(cat "$run/fake.log")"
grep -q '^command .*"coolCelsius": 23.5' "$run/fake.log" || fail "no target reached the fake: $(cat "$run/fake.log")"
! grep -qF "rt-1" "$log" || fail "the refresh token reached the log"
echo done
