#!/usr/bin/env bash
# The UniFi Protect card end to end: a fake UniFi OS console on loopback
# HTTPS (fake_protect.py) with a self-signed certificate; in headless
# Chromium the card refuses a missing field and a wrong password, adds the
# console with its two cameras (its address typed with a scheme in capitals)
# and then shows its status; accounts.json holds the certificate's
# fingerprint.
#
#   unifiprotect.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or openssl are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools openssl
  card_enter unifiprotect.mjs
fi

chrome=$4
trap stop_all EXIT
netns_run "$work/run"
root=$(cd "$here/../.." && pwd)
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=console \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$run/console.key" -out "$run/console.pem" 2>/dev/null ||
  fail "openssl: the console's certificate"
/usr/bin/python3 "$root/internal/drivers/unifiprotect/testing/fake_protect.py" 127.0.0.1 7443 "$run/console.pem" \
  "$run/console.key" admin "console pw 3" 7080 >"$run/console.log" 2>&1 &
peers+=($!)
started "$run/console.log" "^listening on" "the fake console"
card_test unifiprotect.mjs 18782 "UniFi Protect"
saved_whole "$state/bridge/accounts.json"
pin=$(openssl x509 -in "$run/console.pem" -outform der | openssl dgst -sha256 -r | cut -c1-64)
grep -qF "\"pin\": \"$pin\"" "$state/bridge/accounts.json" || grep -qF "\"pin\":\"$pin\"" "$state/bridge/accounts.json" ||
  fail "accounts.json lacks the pin $pin: $(cat "$state/bridge/accounts.json")"
stop_server
echo done
