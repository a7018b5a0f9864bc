#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK FAKE_HUE
#
# The fake Hue bridge serves on 192.0.2.20:443; hue.json names it with a fade
# on the lamp Desk, the lamps Desk and Hall shown in Home, and its dial. After
# pairing (and a restart, which shows every accessory at once), the
# controller switches the fade and reads its figures, receives the dial's
# button presses for turns the fake reports on its event stream, and reads
# and sets the Hall lamp through its lightbulb, adaptive lighting included.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$3
netns_run "$work/run"
ip addr add 192.0.2.20/24 dev vb
mkdir -p "$state/bridge"
control="$run/control"
: >"$control"
port=51826
trap stop_all EXIT
hue() {
  (cd "$work" && node hue.js "$@") || fail "hue.js $*"
}

"$fake" -addr 192.0.2.20 -port 443 -control "$control" >"$run/fake.log" 2>&1 &
peers+=($!)
started "$run/fake.log" "^listening on" "the fake Hue bridge"

# Home's start time half a day away, so the helper's catch-up never starts
# the fade by itself while the test runs.
at=$(date -d '+12 hours' +%H:%M)
cat >"$state/bridge/hue.json" <<JSON
{"hue": {"bridge_ip": "192.0.2.20", "bridge_id": "001788FFFE000001", "app_key": "app-key-secret"},
 "lights": [{"name": "Desk", "light_id": "l1", "expose": true},
            {"name": "Hall", "label": "Hall Light", "light_id": "l2", "expose": true},
            {"name": "Shelf", "light_id": "l3"}],
 "fades": [{"name": "Evening", "light": "Desk", "fade": "40m", "at": "$at", "catch_up": "30m",
            "start_xy": {"x": 0.5, "y": 0.41}, "end_xy": {"x": 0.56, "y": 0.4}}]}
JSON

pair_bridge "$port" "4 devices" hue.js \
  "hue Evening: Home starts it at $at; the helper catches a missed start up for 30m0s" \
  "hue: 1 fade on bridge 192.0.2.20, 1 of them caught up when Home misses them" \
  "hue: 2 lights shown in Home" \
  "hue: 1 dial's turns shown in Home as buttons"
grep -q '"id": "rr1"' "$state/bridge/hue-dials.json" || fail "hue-dials.json: $(cat "$state/bridge/hue-dials.json")"

hue fade "$port" "$run/main.json" Evening 2400
hue dial "$port" "$run/main.json" "Sofa dial Turns" "$control"
hue bulb "$port" "$run/main.json" "Hall Light" l2 192.0.2.20
stop_server
grep -q "^stream " "$run/fake.log" || fail "no event stream was opened"
echo done
