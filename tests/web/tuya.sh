#!/usr/bin/env bash
# The Tuya card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake Tuya plug of two sockets
# (brivanta-fake-tuya, protocol 3.4) serves on 192.0.2.2:6668; in headless
# Chromium the card refuses a short key and a wrong one, adds the plug with
# its local key (found to speak 3.4 after 3.3) and shows what it found, and
# then shows its status.
#
#   tuya.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake
# devices' program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
fake="$(dirname "$server")/../../tests/brivanta-fake-tuya"

if outside "$@"; then
  need_built "$fake" brivanta-fake-tuya
  card_enter tuya.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 192.0.2.2
serve_there "$run/fake.log" "$fake" -control 127.0.0.1:7000 \
  'bf0011,0123456789abcdef,3.4,192.0.2.2,{"1":true,"2":false}'
started "$run/fake.log" "^listening on" "the fake Tuya plug"
card_test tuya.mjs 18773 Tuya
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
