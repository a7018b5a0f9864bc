#!/usr/bin/env bash
# The Android TV clean-up's web flow end to end: the fake TV debugging
# daemon (brivanta-fake-adbd) on 192.168.77.3:5555 in a private network
# namespace; in headless Chromium the TV's address comes in the page's
# query, Connect signs in (the fake allows the helper's new key) and reads
# the TV, the choices come as ticked boxes, and Continue with only Netflix
# ticked turns it off, records it and ends on the headline naming the TV.
#
#   androidtv-apps.sh SERVER_BINARY WORK_DIR FAKE_ADBD_BINARY
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake's
# program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  fake=$(realpath "$3")
  need_built "$fake" brivanta-fake-adbd
  need_browser
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/androidtv-apps.mjs"
  netns_enter "$chrome" "$fake"
fi

chrome=$4
fake=$5
netns_run "$work/run"
trap stop_all EXIT
tv=192.168.77.3
port=18766
ip addr add "$tv/24" dev lo

"$fake" "$tv:5555" >"$run/fake.log" 2>&1 &
peers+=($!)
started "$run/fake.log" "^listening on" "the fake TV"

web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
node "$work/androidtv-apps.mjs" "http://127.0.0.1:$port" "$chrome" "$server" "$state" "$tv" || fail "androidtv-apps.mjs"
grep -qx "ran pm disable-user --user 0 com.netflix.ninja" "$run/fake.log" || fail "the TV was not told to turn Netflix off"
if grep -q "^ran settings put global adb_enabled" "$run/fake.log"; then fail "debugging was turned off unticked"; fi
stop_server
echo done
