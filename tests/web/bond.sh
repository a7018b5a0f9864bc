#!/usr/bin/env bash
# The Bond card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake Bond Bridge (fake_bond.py) outside its
# token window serves on 192.0.2.2:80; in headless Chromium the card says to
# power-cycle the bridge, refuses a wrong token, adds the bridge with the
# right one and shows its devices, and then shows its status.
#
#   bond.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter bond.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 192.0.2.2
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/bond/testing/fake_bond.py" 192.0.2.2 80 \
  9e3f0b1c2d4a5e6f
started "$run/fake.log" "^listening on" "the fake Bond Bridge"
card_test bond.mjs 18795 "Bond"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
