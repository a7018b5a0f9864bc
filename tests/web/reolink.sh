#!/usr/bin/env bash
# The Reolink camera card end to end: in a second network namespace, a
# private home network (192.168.77.0/24) joined to the server's by a veth
# pair, the fake cabled camera (brivanta-fake-reolink-camera, fresh from the
# box, no Wi-Fi radio) answers on 192.168.77.20; in headless Chromium the
# card refuses a short camera password, shows the Wi-Fi code, looks round
# the network, sets the camera up (its web API takes the new password) and
# saves it; accounts.json holds it, owner-only.
#
#   reolink.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake
# camera's program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
fake="$(dirname "$server")/../../tests/brivanta-fake-reolink-camera"

if outside "$@"; then
  need_built "$fake" brivanta-fake-reolink-camera
  card_enter reolink.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT

# The camera must be on a private network: the set-up refuses any other.
ip link set lo up
netns_other va vb
ip addr add 192.168.77.1/24 dev va
ip link set va up
nsenter -t "$other" -n ip addr add 192.168.77.20/24 dev vb
nsenter -t "$other" -n ip link set vb up
serve_there "$run/camera.log" "$fake" 192.168.77.20 RLC-510A 9527000AB12
started "$run/camera.log" "listening on" "the fake camera"

card_test reolink.mjs 18763 "Reolink camera"
saved_whole "$state/bridge/accounts.json"
grep -q "api ModifyUser" "$run/camera.log" || fail "the camera's password was not changed: $(cat "$run/camera.log")"
stop_server
echo done
