#!/usr/bin/env bash
# The Denon card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake receiver (fake_denon.py) serves its
# control port and goform pages on 192.0.2.2, and 192.0.2.5 answers nothing;
# in headless Chromium the card refuses an address with a port and one where
# no receiver answers, adds the receiver under a name and says to restart,
# shows its status, the devices page lists it, and the remove page takes it
# off again.
#
#   denon.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../denon-bridge/fake.sh"

if outside "$@"; then
  card_enter denon.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
denon_lan "$run"
nsenter -t "$other" -n ip addr add 192.0.2.5/24 dev vb
card_test denon.mjs 18798 "Denon or Marantz receiver"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
