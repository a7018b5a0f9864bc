#!/usr/bin/env bash
# The Roborock card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake vacuum (fake_roborock.py) over UDP on 192.0.2.2:54321;
# in headless Chromium the card refuses a host name and a short token, adds
# the vacuum with its token and shows what it found, and then shows its
# status.
#
#   roborock.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter roborock.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 192.0.2.2
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/roborock/testing/fake_roborock.py" 192.0.2.2 \
  00112233445566778899aabbccddeeff
started "$run/fake.log" "^listening on" "the fake vacuum"
card_test roborock.mjs 18794 Roborock
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
