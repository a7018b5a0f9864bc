#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The console lives in a second namespace behind a veth pair (192.0.2.2, UDP
# port 5050, as a real one). `xbox add` saves it by address and live ID;
# after pairing (and a restart), hap-controller reads it off, is refused
# switching it off, switches it on (three power-on datagrams of 27 bytes
# reach the fake) and, once the console is switched off at itself, reads it
# off again.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
. "$here/fake.sh"
port=51826
trap stop_all EXIT

run_dir "$work/run"
xbox_lan "$run"

out=$("$server" xbox add -dir "$state" -name "Game room" 192.0.2.2 fd00123456789abc 2>&1) || fail "xbox add: $out"
[ "$out" = "saved Game room at 192.0.2.2:5050; restart the helper to show it in Home" ] || fail "xbox add printed: $out"
saved_whole "$state/bridge/accounts.json"
saved_as "$state/bridge/accounts.json" xbox '[{"id": "FD00123456789ABC", "name": "Game room", "address": "192.0.2.2:5050"}]'
out=$("$server" xbox list -dir "$state" 2>&1) || fail "xbox list: $out"
[ "$out" = "$(printf 'FD00123456789ABC\t192.0.2.2:5050\tGame room')" ] || fail "xbox list printed: $out"

pair_bridge "$port" "1 device" xbox.js
(cd "$work" && node xbox.js drive "$port" "$run/main.json" "Game room" 192.0.2.2:5050) || fail "xbox.js drive"
stop_server
# Type 0xDD02, length 19, the words 0 and 2, length 16, the ID, a zero byte.
want="power-on dd0200130000000200104644303031323334353637383941424300"
[ "$(grep -c -x "$want" "$run/fake.log")" = 3 ] || fail "not three power-on requests at the fake: $(cat "$run/fake.log")"
echo done
