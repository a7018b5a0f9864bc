#!/usr/bin/env bash
# The Sonos card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake household (fake_sonos.py) serves its
# players on 192.0.2.2 and 192.0.2.3, and 192.0.2.5 answers nothing; in
# headless Chromium the card refuses an address with a path and one where no
# speaker answers, adds the household through one speaker and names its
# rooms, shows its status, the devices page lists the system, and the remove
# page takes it off again.
#
#   sonos.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../sonos-bridge/fake.sh"

if outside "$@"; then
  card_enter sonos.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
sonos_lan "$run"
nsenter -t "$other" -n ip addr add 192.0.2.5/24 dev vb
card_test sonos.mjs 18799 Sonos
saved_whole "$state/bridge/accounts.json"
stop_server
if grep "^bad " "$run/fake.log"; then
  fail "the fake took malformed requests: $(cat "$run/fake.log")"
fi
echo done
