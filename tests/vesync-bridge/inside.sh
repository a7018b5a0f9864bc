#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# VeSync lives in a second namespace behind a veth pair (192.0.2.3: the US
# region on 443, the European one on 8443, with a certificate of a test CA
# the program is told to trust). The account lives in Europe but is added
# as a US one, so the sign-in follows the cross-region answer. After adding
# and pairing, hap-controller reads the humidifier, sets the mist level and
# the target humidity (each checked at the fake), and sees the humidity the
# fake reports as an event; then the fake's daily limit shows as a fault.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
port=51826
trap stop_all EXIT

run_dir "$work/run"
dir="$run"
test_ca "$dir" VeSync 192.0.2.3
home_lan 192.0.2.3
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/vesync/testing/fake_vesync.py" 192.0.2.3 \
  "$dir/cloud.pem" "$dir/cloud.key"
started "$run/fake.log" "^listening on" "the fake VeSync cloud"
export BRIVANTA_VESYNC_US=https://192.0.2.3 BRIVANTA_VESYNC_EU=https://192.0.2.3:8443 \
  BRIVANTA_VESYNC_ROOTS="$dir/ca.pem"

out=$(/usr/bin/python3 "$here/../lib/terminal.py" "VeSync password: " "password" -- \
  "$server" vesync add -dir "$state" -email a@b.c -country us) || fail "vesync add: $out"
grep -qF "humidifier Bedroom: LV600S (LUH-A602S-WUS), online" <<<"$out" || fail "vesync add printed: $out"
grep -qF "skipped Hall (Core300S): not a humidifier this helper knows" <<<"$out" || fail "vesync add printed: $out"
grep -qF "saved 1 humidifiers" <<<"$out" || fail "vesync add printed: $out"
grep -qF "password" <<<"${out#*VeSync password: }" && fail "the password was shown: $out"
grep -q "^region US /user/api/accountManage/v1/loginByAuthorizeCode4Vesync" "$run/fake.log" || fail "no US sign-in"
grep -q "^region EU /user/api/accountManage/v1/loginByAuthorizeCode4Vesync" "$run/fake.log" || fail "no redirect"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
grep -q '"password"' "$accounts" && fail "the password as typed was saved: $(cat "$accounts")"
out=$("$server" vesync list -dir "$state" 2>&1) || fail "vesync list: $out"
[ "$out" = "$(printf 'a@b.c (US)\n  Bedroom  LUH-A602S-WUS  h1')" ] || fail "vesync list printed: $out"

pair_bridge "$port" "1 device" vesync.js
(cd "$work" && node vesync.js drive "$port" "$run/main.json" https://192.0.2.3:8443 "$dir/ca.pem") || fail "vesync.js drive"
stop_server
grep -q '^bypass setVirtualLevel .*"level": 5' "$run/fake.log" || fail "no mist level reached the fake: $(cat "$run/fake.log")"
grep -q '^bypass setTargetHumidity .*"target_humidity": 60' "$run/fake.log" || fail "no target reached the fake"
echo done
