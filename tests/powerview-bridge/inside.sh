#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The hub (192.0.2.2) and the gateway (192.0.2.3) live in a second
# namespace behind a veth pair, port 80 each, as real ones, announced over
# multicast DNS with multicast routed there. After adding both and pairing,
# hap-controller moves a shade of each (checked at the fakes) and sees a
# shade moved at the hub itself come back as events.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
trap stop_all EXIT

run_dir "$work/run"
home_lan -m 192.0.2.2 192.0.2.3
root=$(cd "$here/../.." && pwd)
fake="$root/internal/drivers/powerview/testing/fake_powerview.py"
peer="$root/tandrel/mdns/testdata/zeroconf_peer.py"
serve_there "$run/hub.log" /usr/bin/python3 "$fake" 192.0.2.2 80 2 HUB2SERIAL
serve_there "$run/gateway.log" /usr/bin/python3 "$fake" 192.0.2.3 80 3 GW3SERIAL
serve_there "$run/mdns2.log" /usr/bin/python3 "$peer" publish 192.0.2.2 "Living" _powerview._tcp.local. 80 \
  pv-hub.local.
serve_there "$run/mdns3.log" /usr/bin/python3 "$peer" publish 192.0.2.3 "Gateway" _powerview-g3._tcp.local. 80 \
  pv-gateway.local.
started "$run/hub.log" "^listening on" "the fake hub"
started "$run/gateway.log" "^listening on" "the fake gateway"
started "$run/mdns2.log" ready "the hub's announcement"
started "$run/mdns3.log" ready "the gateway's announcement"

out=$("$server" powerview add -dir "$state" 2>&1) || fail "powerview add: $out"
grep -qF "saved HUB2SERIAL (192.0.2.2, Gen 2, 2 shades)" <<<"$out" || fail "powerview add printed: $out"
grep -qF "saved GW3SERIAL (192.0.2.3, Gen 3, 2 shades)" <<<"$out" || fail "powerview add printed: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
out=$("$server" powerview list -dir "$state" 2>&1) || fail "powerview list: $out"
grep -qF "HUB2SERIAL  192.0.2.2  Gen 2  2 shades" <<<"$out" || fail "powerview list printed: $out"

pair_bridge "$port" "4 devices" powerview.js
(cd "$work" && node powerview.js drive "$port" "$run/main.json" http://192.0.2.2) || fail "powerview.js drive"
stop_server
grep -q '^move 11 {"shade":{"positions":{"posKind1":1,"position1":26214}}}$' "$run/hub.log" ||
  fail "no move reached the hub: $(cat "$run/hub.log")"
grep -q '^move 11 {"positions":{"primary":0.6}}$' "$run/gateway.log" ||
  fail "no move reached the gateway: $(cat "$run/gateway.log")"
echo done
