#!/usr/bin/env bash
# The Rain Bird card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake WiFi module (fake_rainbird.py) over TLS 1.0
# and HTTP on 192.0.2.2; in headless Chromium the card refuses an address
# with a scheme and a wrong password, reads the controller, offers its zones
# and saves it, and then shows its status.
#
#   rainbird.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, openssl or namespaces are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  command -v openssl >/dev/null || { echo "skip: openssl is missing"; exit 77; }
  card_enter rainbird.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 192.0.2.2
root=$(cd "$here/../.." && pwd)
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$run/module.key" -out "$run/module.crt" -days 2 \
  -subj /CN=rainbird -sha256 2>/dev/null || fail "no certificate for the fake"
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/rainbird/testing/fake_rainbird.py" 192.0.2.2 \
  garden-pw "$run/module.crt" "$run/module.key"
started "$run/fake.log" "^listening on" "the fake module"
card_test rainbird.mjs 18795 "Rain Bird"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
