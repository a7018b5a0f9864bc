#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK FAKE_GOVEE
#
# The light lives in a second namespace behind a veth pair (192.0.2.40),
# with multicast routed over the pair, so the scan to 239.255.255.250:4001
# reaches it; it answers to port 4002 of the helper, where the hub listens.
# "govee add" finds and saves it (accounts.json owner-only), "govee list"
# shows it, and after pairing the controller switches it on, dims and
# colours it, each change checked at the light, and sees a change made at
# the light itself as events.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$3
port=51826
trap stop_all EXIT

run_dir "$work/run"
home_lan -m 192.0.2.40
serve_there "$run/fake.log" "$fake" 192.0.2.40 1F:80:C5:32:32:36:72:4E H6159
started "$run/fake.log" "^listening on" "the fake Govee light"

adds_and_lists govee "saved Govee H6159 at 192.0.2.40
restart the helper to bring them into Home" \
  '[{"id": "1F:80:C5:32:32:36:72:4E", "ip": "192.0.2.40", "sku": "H6159"}]' \
  "Govee H6159  192.0.2.40  govee:1F:80:C5:32:32:36:72:4E"

pair_bridge "$port" "1 device" govee.js
(cd "$work" && node govee.js drive "$port" "$run/main.json" "Govee H6159" 192.0.2.40) || fail "govee.js drive"
stop_server
echo done
