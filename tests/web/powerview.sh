#!/usr/bin/env bash
# The PowerView card end to end: in a second network namespace, joined to
# the server's by a veth pair, a fake generation 3 gateway
# (fake_powerview.py) serves on 192.0.2.3:80 and nothing on 192.0.2.2; in
# headless Chromium the card refuses a name and an address where no hub
# answers, adds the gateway and shows its shades, and then shows its status.
#
#   powerview.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter powerview.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 192.0.2.2 192.0.2.3
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/powerview/testing/fake_powerview.py" 192.0.2.3 \
  80 3 GW3SERIAL
started "$run/fake.log" "^listening on" "the fake gateway"
card_test powerview.mjs 18797 "PowerView"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
