#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The unit lives in a second namespace behind a veth pair (192.0.2.2, as a
# real one, with its remote at HTTP port 8080). "midea add" finds it by the
# broadcast and saves it owner-only; "midea add -host" with -name renames
# it. After pairing, hap-controller switches the unit on, sets it to heat
# and sets its heating threshold; what the unit answers reaches the
# controller as events, and the last set is checked at the fake.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
. "$here/fake.sh"
port=51826
trap stop_all EXIT

run_dir "$work/run"
midea_lan "$run"

adds_and_lists midea "saved Air conditioner 123456 at 192.0.2.2
restart the helper to bring them into Home" \
  '[{"id": 123456, "host": "192.0.2.2", "serial": "FAKESERIAL", "version": 2}]' \
  "Air conditioner 123456  192.0.2.2  v2  midea:123456"
out=$("$server" midea add -dir "$state" -host 192.0.2.2 -name Bedroom -v3-stdin </dev/null 2>&1) || fail "midea add -host: $out"
[ "$out" = "saved Bedroom at 192.0.2.2
restart the helper to bring them into Home" ] || fail "midea add -host printed: $out"
out=$("$server" midea list -dir "$state" 2>&1) || fail "midea list: $out"
[ "$out" = "Bedroom  192.0.2.2  v2  midea:123456" ] || fail "midea list printed: $out"

pair_bridge "$port" "1 device" midea.js
(cd "$work" && node midea.js drive "$port" "$run/main.json" Bedroom) || fail "midea.js drive"
grep -q '^set power=1 mode=4 target=23.0 fan=102$' "$run/fake.log" ||
  fail "no heating at 23.0 reached the fake: $(cat "$run/fake.log")"
stop_server
echo done
