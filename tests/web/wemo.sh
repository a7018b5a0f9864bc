#!/usr/bin/env bash
# The Wemo card end to end: in a second network namespace, joined to the
# server's by a veth pair, a fake Wemo light switch (fake_wemo.py) serves on
# 192.0.2.2:49153 and answers SSDP searches; in headless Chromium the card
# refuses a malformed address, finds the Wemo, adds it and says to restart,
# and then reads "Update Wemo" with its status.
#
#   wemo.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../wemo-bridge/fake.sh"

if outside "$@"; then
  need_browser
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/wemo.mjs"
  netns_enter "$chrome"
fi

chrome=$4
run_dir "$work/run"
port=18762
wemo=
other=
cleanup() {
  web_stop
  [ -n "$wemo" ] && kill "$wemo" 2>/dev/null
  [ -n "$other" ] && kill "$other" 2>/dev/null
}
trap cleanup EXIT

wemo_lan "$run"

mkdir -p "$state/bridge"
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
node "$work/wemo.mjs" "http://127.0.0.1:$port" "$chrome" "$server" "$state" || fail "wemo.mjs"
grep -qF "ui: Wemo added from" "$log" || fail "no add logged"
[ "$(stat -c %a "$state/bridge/accounts.json")" = 600 ] || fail "accounts.json is not owner-only"
stop_server
echo done
