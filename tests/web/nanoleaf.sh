#!/usr/bin/env bash
# The Nanoleaf card end to end: in a second network namespace, joined to the
# server's by a veth pair, two fake controllers (fake_nanoleaf.py) serve on
# port 16021, 192.0.2.2 in pairing mode and 192.0.2.3 refusing, and
# python3-zeroconf announces both as _nanoleafapi._tcp; in headless Chromium
# the card shows its steps, answers the refusing controller's address with
# the pairing sentence, then finds both, pairs the one in pairing mode, says
# to restart, and reads "Update Nanoleaf" with its status. The token is
# saved and never shown.
#
#   nanoleaf.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, python3-zeroconf or
# namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../nanoleaf-bridge/fake.sh"

if outside "$@"; then
  need_zeroconf
  card_enter nanoleaf.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
nanoleaf_lan "$run"
card_test nanoleaf.mjs 18761 Nanoleaf
saved_whole "$state/bridge/accounts.json"
stop_server
if grep -qF "$nanoleaf_token" "$log"; then fail "the token is in the server's log"; fi
echo done
