#!/usr/bin/env bash
# The Levoit (VeSync) card and device page end to end: the fake VeSync
# cloud (internal/drivers/vesync/testing/fake_vesync.py) over HTTPS with a
# test CA on the namespace's loopback, the server pointed at it; in headless
# Chromium the card takes the email, password and country and lists the
# humidifier it saved; the humidifier's page hides it from Home and shows it
# again.
#
#   vesync.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  card_enter vesync.mjs
fi

chrome=$4
run_dir "$work/run"
peers=()
trap stop_all EXIT
veth_pair
ip link set lo up

dir="$run"
test_ca "$dir" VeSync 127.0.0.1
root=$(cd "$here/../.." && pwd)
/usr/bin/python3 "$root/internal/drivers/vesync/testing/fake_vesync.py" 127.0.0.1 "$dir/cloud.pem" "$dir/cloud.key" \
  >"$run/fake.log" 2>&1 &
peers+=($!)
started "$run/fake.log" "^listening on" "the fake VeSync cloud"
export BRIVANTA_VESYNC_US=https://127.0.0.1 BRIVANTA_VESYNC_EU=https://127.0.0.1:8443 \
  BRIVANTA_VESYNC_ROOTS="$dir/ca.pem"

card_test vesync.mjs 18767 "Levoit (VeSync)"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
