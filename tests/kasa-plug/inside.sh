#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK FAKE_KASA
#
# The fake plug answers on 192.0.2.30 and the strip on 192.0.2.31, both on
# TCP 9999, and both answer the broadcast on UDP 9999. "kasa add" without an
# address finds and saves them (accounts.json owner-only), "kasa list" shows
# them, and after pairing the controller switches the plug and one socket of
# the strip, and sees the plug switched at the plug itself as an event.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$3
netns_run "$work/run"
ip addr add 192.0.2.30/24 dev vb
ip addr add 192.0.2.31/24 dev vb
# A home network's default route, which the limited broadcast follows.
ip route add default dev va
port=51826
pid=
fpid=

trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; [ -n "$fpid" ] && kill -TERM "$fpid" 2>/dev/null; wait' EXIT
kasa() {
  (cd "$work" && node kasa.js "$@") || fail "kasa.js $*"
}

"$fake" outlet,192.0.2.30,8006AA,Lamp strip,192.0.2.31,8006AB,Desk,Tea,Radio,Fan >"$run/fake.log" 2>&1 &
fpid=$!
for _ in $(seq 1 300); do
  grep -q "^listening on" "$run/fake.log" && break
  sleep 0.1
done
grep -q "^listening on" "$run/fake.log" || { cat "$run/fake.log" >&2; fail "the fake Kasa devices did not start"; }

added=$("$server" kasa add -dir "$state" 2>&1) || fail "kasa add: $added"
echo "$added"
grep -qxF "saved Lamp (HS103(US), outlet)" <<<"$added" || fail "kasa add: $added"
grep -qxF "saved Desk (KP303(UK), strip)" <<<"$added" || fail "kasa add: $added"
grep -qxF "restart brivanta-server -bridge to show them in Home" <<<"$added" || fail "kasa add: $added"
[ "$(stat -c %a "$state/bridge/accounts.json")" = 600 ] || fail "accounts.json is $(stat -c %a "$state/bridge/accounts.json")"
ls -a "$state/bridge" | grep -q '\.tmp$' && fail "a temporary file is left: $(ls -a "$state/bridge")"
grep -q '"id": "8006AB02"' "$state/bridge/accounts.json" || fail "accounts.json: $(cat "$state/bridge/accounts.json")"

listed=$("$server" kasa list -dir "$state") || fail "kasa list: $listed"
echo "$listed"
grep -qxF "Lamp  192.0.2.30  HS103(US)  outlet" <<<"$listed" || fail "kasa list: $listed"
grep -qxF "Desk  192.0.2.31  KP303(UK)  strip" <<<"$listed" || fail "kasa list: $listed"

pin=$("$server" bridge pin -dir "$state") || fail "bridge pin: $pin"
code=$(sed -n 's/^HomeKit bridge setup code: \([0-9-]*\)$/\1/p' <<<"$pin")
[ -n "$code" ] || fail "bridge pin printed no code: $pin"

bridge_start "$port"
await "HomeKit bridge on TCP port $port with 4 devices, ready to pair"
kasa pair "$port" "$run/main.json" "$code"
# After a restart the paired bridge shows every accessory at once.
stop_server
bridge_start "$port"
await "HomeKit bridge on TCP port $port with 4 devices, paired"

kasa plug "$port" "$run/main.json" Lamp 192.0.2.30
kasa socket "$port" "$run/main.json" Radio 192.0.2.31 1
stop_server
echo done
