#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The bridge (10.77.0.2:8080, private, as the helper asks only such
# addresses) and the finder (10.77.0.3:8443, its certificate signed by a CA
# made here) live in a second namespace behind a veth pair. Adding before
# the button is pressed is refused with the button message; after the
# press, `nuki add` finds the bridge through the finder. After pairing,
# hap-controller unlocks the Opener and locks the lock (each checked at the
# fake, whose hash check refuses nothing), and the door sensor changed at
# the bridge comes back as an event.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
token=c0ffee1234
trap stop_all EXIT

run_dir "$work/run"
home_lan 10.77.0.2 10.77.0.3
ip addr add 10.77.0.1/24 dev va
root=$(cd "$here/../.." && pwd)
fake="$root/internal/drivers/nuki/testing/fake_nuki.py"
terminal="$here/../lib/terminal.py"
prompt="API token from the Nuki app (empty after pressing the button): "

# A CA of the test's own and the finder's certificate for its address.
(
  cd "$run"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=test-ca 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -keyout finder.key -out finder.csr -subj /CN=10.77.0.3 2>/dev/null
  printf 'subjectAltName=IP:10.77.0.3\n' >ext.cnf
  openssl x509 -req -in finder.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out finder.pem -days 2 \
    -extfile ext.cnf 2>/dev/null
) || fail "the test CA"
serve_there "$run/bridge.log" /usr/bin/python3 "$fake" bridge 10.77.0.2 8080 "$token"
serve_there "$run/finder.log" /usr/bin/python3 "$fake" finder 10.77.0.3 8443 "$run/finder.pem" "$run/finder.key" \
  10.77.0.2 8080
started "$run/bridge.log" "^listening on" "the fake Nuki Bridge"
started "$run/finder.log" "^listening on" "the fake finder"
export BRIVANTA_NUKI_FINDER=10.77.0.3:8443 BRIVANTA_NUKI_FINDER_ROOTS="$run/ca.pem"

# Before the button: refused, nothing saved.
if out=$(/usr/bin/python3 "$terminal" "$prompt" "" -- "$server" nuki add -dir "$state" -ip 10.77.0.2 2>&1); then
  fail "added without the button: $out"
fi
grep -qF "Press the button on your Nuki Bridge until its light turns on" <<<"$out" || fail "nuki add printed: $out"
[ ! -e "$state/bridge/accounts.json" ] || fail "a refused add saved something"

curl -sf -X POST http://10.77.0.2:8080/fake/press >/dev/null || fail "pressing the fake's button"
out=$(/usr/bin/python3 "$terminal" "$prompt" "" -- "$server" nuki add -dir "$state" 2>&1) || fail "nuki add: $out"
grep -qF "saved 536912345 (10.77.0.2, 2 devices)" <<<"$out" || fail "nuki add printed: $out"
saved_whole "$state/bridge/accounts.json"
out=$("$server" nuki list -dir "$state" 2>&1) || fail "nuki list: $out"
want="536912345  10.77.0.2:8080  Nuki Bridge 2.14.3  2 devices
  11  Smart Lock  Front Door
  12  Opener  Intercom"
[ "$out" = "$want" ] || fail "nuki list printed: $out"

pair_bridge "$port" "2 devices" nuki.js
(cd "$work" && node nuki.js drive "$port" "$run/main.json" http://10.77.0.2:8080) || fail "nuki.js drive"
stop_server
grep -q "^action 12 3$" "$run/bridge.log" || fail "no Opener action reached the fake: $(cat "$run/bridge.log")"
grep -q "^action 11 2$" "$run/bridge.log" || fail "no lock action reached the fake: $(cat "$run/bridge.log")"
! grep -q "^refused" "$run/bridge.log" || fail "the fake refused a hash: $(cat "$run/bridge.log")"
! grep -qF "$token" "$log" || fail "the token reached the log"
echo done
