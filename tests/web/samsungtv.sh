#!/usr/bin/env bash
# The Samsung TV card end to end: the fake Samsung TV (tests/samsungtv-
# bridge/tv.js: the remote channel as a WebSocket over TLS on 8002 with a
# certificate made by openssl, its status on 8001) at 192.0.2.2 in a second
# network namespace, refusing the first channel as a TV whose user chose
# Deny. In headless Chromium the card refuses a host name, a malformed MAC
# address and the TV's refusal without saving anything; then the TV allows
# the helper, and the card saves it with the token it granted and its
# certificate's pin and shows its status.
#
#   samsungtv.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or openssl are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools openssl
  need_browser
  # The fake speaks WebSocket with the same pinned ws as the fake LG TV.
  install_pinned "$here/../lgtv-ssap" "$work/samsung" ws "$here/../samsungtv-bridge/tv.js"
  card_enter samsungtv.mjs
fi

chrome=$4
trap stop_all EXIT
run_dir "$work/run"
home_lan 192.0.2.2
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=SmartViewSDK -keyout "$run/tv-key.pem" \
  -out "$run/tv.pem" >/dev/null 2>&1 || fail "openssl req"
serve_there "$run/tv.log" node "$work/samsung/tv.js" --cert "$run/tv.pem" --key "$run/tv-key.pem" \
  --host 192.0.2.2 --mac A8-23-FE-01-02-0B --remote-port 8002 --status-port 8001 --deny 1
started "$run/tv.log" '"listening"' "the fake Samsung TV"
SAMSUNG_PIN=$(openssl x509 -in "$run/tv.pem" -outform der | sha256sum | cut -c1-64)
export SAMSUNG_PIN
card_test samsungtv.mjs 18803 "Samsung TV"
saved_whole "$state/bridge/accounts.json"
stop_server
# Both allow steps named the helper and had no token yet: the refused one
# and the allowed one.
allows=$(grep -cF '"path":"/api/v2/channels/samsung.remote.control?name=QnJpdmFudGEgSGVscGVy"}' "$run/tv.log" || true)
[ "$allows" = 2 ] || fail "$allows allow steps at the fake: $(cat "$run/tv.log")"
! grep -q '"event":"key"' "$run/tv.log" || fail "the allow step pressed a key: $(cat "$run/tv.log")"
echo done
