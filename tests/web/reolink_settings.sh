#!/usr/bin/env bash
# A Reolink camera's settings page end to end: the fake cabled camera
# (brivanta-fake-reolink-stream) on 192.168.77.2:9000 in a private network
# namespace, saved in accounts.json; the helper serves it on the HomeKit
# bridge, and in headless Chromium the Devices page leads to its settings
# page, which shows the brightness read from the camera, saves a new one
# through its form and reads it back; "reolink settings" then finds the
# camera itself keeping it.
#
#   reolink_settings.sh SERVER_BINARY WORK_DIR FAKE_REOLINK_BINARY
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake
# camera's program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  fake=$(realpath "$3")
  need_built "$fake" brivanta-fake-reolink-stream
  need_browser
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/reolink_settings.mjs"
  netns_enter "$chrome" "$fake"
fi

chrome=$4
fake=$5
netns_run "$work/run"
trap stop_all EXIT
cam=192.168.77.2
port=18764
ip addr add "$cam/24" dev lo

# No live view is asked for, so one access unit delimiter is stream enough.
printf '\x00\x00\x00\x01\x09\xf0' >"$run/clip.h264"
reolink_camera "$fake" "$cam" "$run/clip.h264" ', "model": "RLC-510A"'

web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port" -bridge
node "$work/reolink_settings.mjs" "http://127.0.0.1:$port" "$chrome" "$server" "$state" || fail "reolink_settings.mjs"
grep -qF "ui: Drive settings changed by" "$log" || fail "no change logged"

# The camera itself, asked without the helper in between.
out=$("$server" reolink settings -dir "$state" -camera Drive 2>&1) || fail "reolink settings: $out"
grep -q '^bright     40  ' <<<"$out" || fail "the camera did not keep 40: $out"
stop_server
echo done
