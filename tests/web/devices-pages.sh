#!/usr/bin/env bash
# The device settings pages on the real program, driven as a browser would
# with curl: a virtual switch, a Hue light fade (hue.json in the bridge
# folder, no Hue bridge on the network) and saved Ring devices (no Ring
# service needed: their choices are kept in accounts.json) each save their
# choices into their file, refuse what their rules refuse and leave the file
# as it was; a device key holding "/" and a blank finds its page through the
# escaped path and saves under the same key.
#
#   devices-pages.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where curl, python3 or network namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools curl python3
  need_netns
  netns_enter
fi

netns_run "$work/run"
bridge="$state/bridge"
mkdir -p "$bridge"
cat >"$bridge/accounts.json" <<'EOF'
{
  "virtual": [{"id": "porch", "name": "Porch", "kind": "switch", "auto_off_seconds": 30}],
  "ring": [{"email": "me@example.org", "items": [
    {"kind": "camera", "id": "12", "name": "Front door", "doorbell": true},
    {"kind": "chime", "id": "5", "name": "Hall chime"},
    {"kind": "light", "id": "x/y z", "name": "Path light"}]}]
}
EOF
cat >"$bridge/hue.json" <<'EOF'
{
  "hue": {"bridge_ip": "192.0.2.9", "bridge_id": "001788FFFE00ABCD", "app_key": "k"},
  "lights": [{"name": "Desk", "light_id": "l1"}],
  "fades": [{"name": "Evening", "fade": "1h", "start_brightness": 80, "step": "90s"}]
}
EOF

trap web_stop EXIT
web_start "$server" "$state" "$log" 8750 -iface va
web_logged "$log" "web page on port 8750"

base=http://127.0.0.1:8750
jar="$run/cookies"

# notice: the page's success or error line, as text.
notice() {
  python3 -c '
import html, re, sys
body = sys.stdin.read()
m = re.search(r"<p class=\"(?:notice|alert)\" role=\"(?:status|alert)\">(.*?)</p>", body, re.S)
print(html.unescape(m.group(1)) if m else "", end="")'
}
# json FILE EXPR: a Python expression over the file's JSON as "d".
json() { python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(eval(sys.argv[2]), end="")' "$1" "$2"; }

check "first-run setup" "$(first_run "$base" "$jar" "$(ui_code "$server" "$state")" "correct horse battery")" "303"

saved="Saved. Restart the helper to use it."

# The virtual switch: a new name and delay, then a delay its rules refuse.
check "virtual page" "$(web -o /dev/null -w '%{http_code}' "$base/device/virtual:porch")" "200"
check "virtual save" "$(web --data 'f.name=Porch+light&f.seconds=45' "$base/device/virtual:porch" | notice)" "$saved"
check "virtual stored" "$(json "$bridge/accounts.json" 'd["virtual"][0]["name"], d["virtual"][0]["auto_off_seconds"]')" \
  "('Porch light', 45)"
before=$(cat "$bridge/accounts.json")
check "virtual refused" "$(web --data 'f.name=Porch&f.seconds=86401' "$base/device/virtual:porch" | notice)" \
  "Not saved: choose a delay from 0 to 86400 seconds"
check "virtual unchanged" "$(cat "$bridge/accounts.json")" "$before"

# The Hue fade: a shorter ramp, start brightness back to its default, off
# at the end; the keys the page doesn't show stay.
fade="hue:001788FFFE00ABCD:fade:Evening"
check "fade page" "$(web -o /dev/null -w '%{http_code}' "$base/device/$fade")" "200"
check "fade save" "$(web --data 'f.fade=45m&f.start_brightness=&f.off_at_end=1&f.stop_if_off=1' "$base/device/$fade" |
  notice)" "$saved"
check "fade stored" "$(json "$bridge/hue.json" \
  'd["fades"][0].get("fade"), "start_brightness" in d["fades"][0], d["fades"][0].get("off_at_end"), d["fades"][0].get("step")')" \
  "('45m', False, True, '90s')"
before=$(cat "$bridge/hue.json")
check "fade refused" "$(web --data 'f.at=teatime&f.fade=45m' "$base/device/$fade" | notice | cut -c1-21)" \
  "Not saved: hue.json: "
check "fade unchanged" "$(cat "$bridge/hue.json")" "$before"

# Ring: the chime leaves Home (its box unticked posts nothing), the
# doorbell saves its battery.
check "chime save" "$(web --data '' "$base/device/ring:chime:5" | notice)" "$saved"
check "doorbell save" "$(web --data 'f.show=1&f.save_battery=1' "$base/device/ring:camera:12" | notice)" "$saved"
check "ring stored" "$(json "$bridge/accounts.json" \
  '[(i.get("hidden"), i.get("save_battery")) for i in d["ring"][0]["items"][:2]]')" \
  "[(False, True), (True, None)]"

# A key holding "/" and a blank.
odd="ring:light:x%2Fy%20z"
page=$(web "$base/device/$odd")
check "odd key's form posts to its own path" "$(grep -c "action=\"/device/$odd\"" <<<"$page")" "1"
check "odd key save" "$(web --data '' "$base/device/$odd" | notice)" "$saved"
check "odd key stored" "$(json "$bridge/accounts.json" 'd["ring"][0]["items"][2].get("hidden")')" "True"
check "unknown device" "$(web -o /dev/null -w '%{http_code}' "$base/device/ring:light:x%2Fy")" "404"

exit "$fail"
