#!/usr/bin/env bash
# The SimpliSafe card and device pages end to end: the fake SimpliSafe cloud
# (brivanta-fake-simplisafe-cloud) on the namespace's loopback, the server
# pointed at it; in headless Chromium the card takes the choice of what Home
# may do, shows the sign-in button, takes the pasted callback address and
# lists what it saved; a sensor's page hides it from Home and shows it again.
#
#   simplisafe.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake
# cloud's program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../simplisafe-bridge/cloud.sh"
fake="$(dirname "$server")/../../tests/brivanta-fake-simplisafe-cloud"

if outside "$@"; then
  need_built "$fake" brivanta-fake-simplisafe-cloud
  card_enter simplisafe.mjs
fi

chrome=$4
run_dir "$work/run"
peers=()
trap stop_all EXIT
veth_pair

simplisafe_cloud "$fake"

card_test simplisafe.mjs 18766 SimpliSafe
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
