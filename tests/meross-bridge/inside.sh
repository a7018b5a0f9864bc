#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The strip lives in a second namespace behind a veth pair at 192.0.2.2,
# port 80 as a real one; the cloud listens on 127.0.0.1:8443 here, its
# certificate signed by a certificate authority made for this run.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
trap stop_all EXIT

run_dir "$work/run"
home_lan 192.0.2.2
terminal="$here/../lib/terminal.py"
. "$here/fakes.sh"
meross_fakes

add=("$server" meross add -dir "$state" -email me@example.com -ip 192.0.2.2)

# Without the app secret the sign-in says so, and nothing reaches the cloud.
out=$(printf 'plug pass 7\n' | env -u BRIVANTA_MEROSS_APP_SECRET "${add[@]}" 2>&1) && fail "added without the app secret"
[ "$out" = "Meross password: brivanta-server: meross cloud: the app secret isn't set (BRIVANTA_MEROSS_APP_SECRET); the helper can't sign in" ] ||
  fail "meross add without the secret printed: $out"
grep -q "^cloud " "$run/cloud.log" && fail "a request reached the cloud without the app secret"
# A wrong password, piped.
out=$(printf 'nope\n' | "${add[@]}" 2>&1) && fail "added with a wrong password"
[ "$out" = "Meross password: brivanta-server: Meross didn't accept that email and password" ] ||
  fail "meross add with a wrong password printed: $out"
# At a terminal: the prompt comes and the password is not shown.
out=$(/usr/bin/python3 "$terminal" "Meross password: " "plug pass 7" -- "${add[@]}" 2>&1 | tr -d '\r') ||
  fail "meross add at a terminal: $out"
grep -qF "added Desk (mss620, 2 outlets, device strip-2)" <<<"$out" || fail "meross add printed: $out"
grep -qF "plug pass 7" <<<"$out" && fail "the terminal showed the password: $out"

accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
saved_as "$accounts" meross '[{"id": "strip-2", "ip": "192.0.2.2", "key": "acct-key-e2e", "name": "Desk",
  "type": "mss620", "channels": ["Desk All", "Lamp"]}]'
grep -qF "plug pass" "$accounts" && fail "the password was saved"
out=$("$server" meross list -dir "$state" 2>&1) || fail "meross list: $out"
[ "$out" = "$(printf 'strip-2\t192.0.2.2\tDesk\tmss620')" ] || fail "meross list printed: $out"

unset BRIVANTA_MEROSS_APP_SECRET BRIVANTA_MEROSS_CLOUD BRIVANTA_MEROSS_ROOTS
pair_bridge "$port" "1 device" meross.js
(cd "$work" && node meross.js drive "$port" "$run/main.json" Desk http://192.0.2.2) || fail "meross.js drive"
stop_server
grep -q '^set channel 0 on=true' "$run/plug.log" || fail "no switch-on reached channel 0: $(cat "$run/plug.log")"
grep -q '^set channel 0 on=false' "$run/plug.log" || fail "no switch-off reached channel 0: $(cat "$run/plug.log")"
! grep -qF -e "acct-key-e2e" -e "plug pass 7" "$log" || fail "a secret reached the log"
echo done
