#!/usr/bin/env bash
# The Blink card end to end: the fake Blink cloud (brivanta-fake-blink-cloud)
# on the namespace's loopback, the server pointed at it; in headless
# Chromium the card takes the e-mail and password, asks for the code Blink
# sent, refuses a wrong one, takes the right one and lists the systems and
# cameras found; accounts.json holds the account with its refresh token,
# owner-only.
#
#   blink.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake
# cloud's program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../blink-bridge/cloud.sh"
fake="$(dirname "$server")/../../tests/brivanta-fake-blink-cloud"

if outside "$@"; then
  need_built "$fake" brivanta-fake-blink-cloud
  card_enter blink.mjs
fi

chrome=$4
run_dir "$work/run"
peers=()
trap stop_all EXIT
veth_pair

blink_cloud "$fake"

card_test blink.mjs 18798 Blink
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
