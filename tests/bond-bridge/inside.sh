#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The bridge lives in a second namespace behind a veth pair (192.0.2.2,
# port 80, as a real one), announced as _bond._tcp with multicast routed
# there. Adding outside the token window is refused with the unplug
# message; after the fake's power cycle, `bond add` finds and pairs it at a
# terminal that hides the (empty) token line. After pairing, hap-controller
# drives the fan, its light, the shade and the fireplace (each checked at
# the fake), and a change made at the bridge itself comes back as events.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
token=9e3f0b1c2d4a5e6f
trap stop_all EXIT

run_dir "$work/run"
home_lan -m 192.0.2.2
root=$(cd "$here/../.." && pwd)
terminal="$here/../lib/terminal.py"
prompt="Local token from the Bond app (empty if the bridge was just plugged in): "
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/bond/testing/fake_bond.py" 192.0.2.2 80 "$token"
serve_there "$run/mdns.log" /usr/bin/python3 "$root/tandrel/mdns/testdata/zeroconf_peer.py" publish 192.0.2.2 \
  "ZZBL12345" _bond._tcp.local. 80 zzbl12345.local.
started "$run/fake.log" "^listening on" "the fake Bond Bridge"
started "$run/mdns.log" ready "the announcement"

# Outside the token window.
if out=$(/usr/bin/python3 "$terminal" "$prompt" "" -- "$server" bond add -dir "$state" -ip 192.0.2.2 2>&1); then
  fail "added a locked bridge: $out"
fi
grep -qF "Unplug your Bond Bridge and plug it back in, then add it again within 10 minutes." <<<"$out" ||
  fail "bond add printed: $out"
[ ! -e "$state/bridge/accounts.json" ] || fail "a refused add saved something"

# In the window, found on the network.
curl -sf -X POST http://192.0.2.2/fake/unplug >/dev/null || fail "the fake's power cycle"
out=$(/usr/bin/python3 "$terminal" "$prompt" "" -- "$server" bond add -dir "$state" 2>&1) || fail "bond add: $out"
grep -qF "saved ZZBL12345 (192.0.2.2, 4 devices)" <<<"$out" || fail "bond add printed: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
grep -qF "\"token\": \"$token\"" "$accounts" || fail "the token wasn't saved: $(cat "$accounts")"
out=$("$server" bond list -dir "$state" 2>&1) || fail "bond list: $out"
want="ZZBL12345  192.0.2.2  BD-1000  4 devices
  cf1  CF  Ceiling Fan
  fp1  FP  Fireplace
  lt1  LT  Porch Light
  sh1  MS  Bedroom Shade"
[ "$out" = "$want" ] || fail "bond list printed: $out"

pair_bridge "$port" "4 devices" bond.js
(cd "$work" && node bond.js drive "$port" "$run/main.json" http://192.0.2.2) || fail "bond.js drive"
stop_server
for line in "cf1 TurnOn None" "cf1 SetSpeed 2" "cf1 SetDirection -1" "cf1 TurnLightOn None" "sh1 SetPosition 70" \
  "fp1 TurnOn None"; do
  grep -q "^action $line\$" "$run/fake.log" || fail "no $line reached the fake: $(cat "$run/fake.log")"
done
! grep -q "^refused" "$run/fake.log" || fail "the bridge refused a request: $(cat "$run/fake.log")"
! grep -qF "$token" "$log" || fail "the token reached the log"
echo done
