#!/usr/bin/env bash
# The Tasmota card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake Tasmota board (fake_tasmota.py) with a web
# password serves on 192.0.2.2:80; in headless Chromium the card refuses an
# address with a port and a wrong password, adds the board with its password
# and shows what it found, and then shows its status.
#
#   tasmota.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter tasmota.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 192.0.2.2
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/tasmota/testing/fake_tasmota.py" 192.0.2.2 80 \
  "web pass&1"
started "$run/fake.log" "^listening on" "the fake Tasmota device"
card_test tasmota.mjs 18772 Tasmota
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
