#!/usr/bin/env bash
# The ratgdo card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake ratgdo board (fake_ratgdo.py) with a web
# password serves on 192.0.2.2:80; in headless Chromium the card refuses an
# address with a port and a missing password, adds the board with its
# password and shows what it found, and then shows its status.
#
#   ratgdo.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter ratgdo.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
home_lan 192.0.2.2
root=$(cd "$here/../.." && pwd)
serve_there "$run/fake.log" /usr/bin/python3 "$root/internal/drivers/ratgdo/testing/fake_ratgdo.py" 192.0.2.2 80 \
  "gar@ge pw"
started "$run/fake.log" "^listening on" "the fake ratgdo board"
card_test ratgdo.mjs 18793 "ratgdo garage door"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
