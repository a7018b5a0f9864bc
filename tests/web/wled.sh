#!/usr/bin/env bash
# The WLED card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake WLED controller (fake_wled.py) serves on
# 192.0.2.2:80 and python3-zeroconf announces it as _wled._tcp; in headless
# Chromium the card refuses a malformed address, finds the controller, adds
# it and says to restart, and then reads "Update WLED" with its status.
#
#   wled.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, python3-zeroconf or
# namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../wled-bridge/fake.sh"

if outside "$@"; then
  need_browser
  need_zeroconf
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/wled.mjs"
  netns_enter "$chrome"
fi

chrome=$4
run_dir "$work/run"
port=18761
wled=
announce=
other=
cleanup() {
  web_stop
  [ -n "$wled" ] && kill "$wled" 2>/dev/null
  [ -n "$announce" ] && kill "$announce" 2>/dev/null
  [ -n "$other" ] && kill "$other" 2>/dev/null
}
trap cleanup EXIT

wled_lan "$run"

mkdir -p "$state/bridge"
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
node "$work/wled.mjs" "http://127.0.0.1:$port" "$chrome" "$server" "$state" || fail "wled.mjs"
grep -qF "ui: WLED added from" "$log" || fail "no add logged"
[ "$(stat -c %a "$state/bridge/accounts.json")" = 600 ] || fail "accounts.json is not owner-only"
stop_server
echo done
