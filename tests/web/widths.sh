#!/usr/bin/env bash
# Every page fits the window: headless Chromium visits each page of the web
# interface, signed out and signed in (the wizard's steps, the dashboard, the
# devices and each kind of device page, settings and every file page, the
# log, the add cards, a refused add and an add's last step, pairing with its
# codes shown, the account), and each page of the demo site (whose made-up
# home also has camera pages), at 390 px (a phone) and at 1280 px wide; a
# page whose document is wider than the window fails the test with the page
# and the element that sticks out. The helper runs with a virtual switch and
# outlet, saved Ring devices under a long email address, a Hue fade and the
# HomeKit bridge on, so the device and file pages exist. Everything runs in a
# private network namespace.
#
#   widths.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_browser
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/widths.mjs"
  netns_enter "$chrome"
fi

chrome=$4
netns_run "$work/run"
port=18750
bridge="$state/bridge"
mkdir -p "$bridge"
# Long names without a blank test that nothing lets a word push a page wide.
cat >"$bridge/accounts.json" <<'EOF'
{
  "virtual": [{"id": "porch", "name": "Porch light", "kind": "switch", "auto_off_seconds": 30},
              {"id": "kettle", "name": "Kettle", "kind": "outlet"}],
  "ring": [{"email": "someone.with.a.rather.long.address@example.org", "items": [
    {"kind": "camera", "id": "12", "name": "Front door", "doorbell": true},
    {"kind": "chime", "id": "5", "name": "Hall chime"},
    {"kind": "light", "id": "7", "name": "Path light"}]}]
}
EOF
cat >"$bridge/hue.json" <<'EOF'
{
  "hue": {"bridge_ip": "192.0.2.9", "bridge_id": "001788FFFE00ABCD", "app_key": "k"},
  "lights": [{"name": "Desk", "light_id": "l1"}],
  "fades": [{"name": "Evening", "fade": "1h", "start_brightness": 80, "step": "90s"}]
}
EOF

site="$run/site"
"$server" demo -out "$site/demo" -base /demo/ >/dev/null

trap web_stop EXIT
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port" -bridge
node "$work/widths.mjs" "$server" "$state" "$port" "$chrome" "$site" || fail "the widths script failed"
