#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The receiver lives in a second namespace behind a veth pair (192.0.2.2,
# ports 23 and 80, as a real one). `denon add` probes it and saves it by its
# MAC address; adding it again under a name updates the entry in place.
# After pairing (and a restart), hap-controller switches the input, sets and
# steps the volume, mutes, presses a key and switches the receiver off and
# on, each checked at the fake as a command on the control port; changes
# made at the receiver itself come back as events. Once the control port
# hangs up, the state comes from the HTTP status and commands go over HTTP.
# The helper runs with a web proxy in its environment that refuses every
# connection: a receiver on the home network is reached without it.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
. "$here/fake.sh"
port=51826
trap stop_all EXIT
export http_proxy=http://192.0.2.1:9

run_dir "$work/run"
denon_lan "$run"

out=$("$server" denon add -dir "$state" -host 192.0.2.2 2>&1) || fail "denon add: $out"
[ "$out" = "saved Denon AVR-X3800H at 192.0.2.2; restart the helper to bring it into Home" ] ||
  fail "denon add printed: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
saved_as "$accounts" denon '[{"id": "0005cd1a2b3c", "host": "192.0.2.2", "brand": "Denon", "model": "AVR-X3800H",
  "mac": "00:05:cd:1a:2b:3c"}]'

# Adding it again under a name finds it by its MAC address: one entry, its
# ID kept.
out=$("$server" denon add -dir "$state" -host 192.0.2.2 -name "Living Room" 2>&1) || fail "denon add -name: $out"
[ "$out" = "saved Living Room at 192.0.2.2; restart the helper to bring it into Home" ] ||
  fail "denon add -name printed: $out"
saved_as "$accounts" denon '[{"id": "0005cd1a2b3c", "host": "192.0.2.2", "name": "Living Room", "brand": "Denon",
  "model": "AVR-X3800H", "mac": "00:05:cd:1a:2b:3c"}]'
out=$("$server" denon list -dir "$state" 2>&1) || fail "denon list: $out"
[ "$out" = "Living Room  192.0.2.2  denon:0005cd1a2b3c" ] || fail "denon list printed: $out"

pair_bridge "$port" "1 device" denon.js
(cd "$work" && node denon.js drive "$port" "$run/main.json" "Living Room" http://192.0.2.2) || fail "denon.js drive"
grep -q "denon: control port: " "$log" || fail "the end of the control port was not logged"
stop_server
for line in "port PW?" "port SI?" "port MV?" "port MU?" "port SIBD" "port MV29" "port MVUP" "port MUON" \
  "port MNCUP" "port PWSTANDBY" "press MV605" "http PWSTANDBY"; do
  grep -qxF "$line" "$run/fake.log" || fail "no \"$line\" reached the fake: $(cat "$run/fake.log")"
done
echo done
