#!/usr/bin/env bash
# The Ring card end to end: the fake Ring cloud (brivanta-fake-ring-cloud)
# on the namespace's loopback, the server pointed at it; in headless
# Chromium the card takes the e-mail and password, asks for the code,
# refuses a wrong one, takes the right one and lists the devices found;
# accounts.json holds the account with its refresh token, owner-only.
#
#   ring.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake
# cloud's program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../ring-cli/cloud.sh"
fake="$(dirname "$server")/../../tests/brivanta-fake-ring-cloud"

if outside "$@"; then
  need_built "$fake" brivanta-fake-ring-cloud
  card_enter ring.mjs
fi

chrome=$4
run_dir "$work/run"
peers=()
trap stop_all EXIT
veth_pair

ring_cloud "$fake" ring-pass-51

card_test ring.mjs 18764 Ring
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
