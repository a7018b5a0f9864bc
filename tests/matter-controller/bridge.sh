#!/usr/bin/env bash
# The Matter bridge seen by real controllers: brivanta-server with -bridge,
# a virtual switch and a matter.json listing "virtual", the matter.js
# controller and the pinned hap-controller client (tests/hap-controller),
# alone in a private network namespace.
#
#   bridge.sh SERVER_BINARY WORK_DIR
#
# Once both are paired, the Matter controller finds the switch as endpoint
# 1000 under the aggregator with its device types and Bridged Device Basic
# Information, turns it on over Matter (the HomeKit controller, subscribed to
# the switch, gets the event and the device saves that it is on) and sees the
# device's own auto-off come back within the synchronisation pass; then the
# HomeKit controller turns it off and Matter reads it off within about a
# second. After a restart the endpoint, its unique ID and matter-ids.json are
# unchanged.
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
hapdir="$work/hap-controller"
happort=51826

if outside "$@"; then
  need_node 20 19
  need_netns
  install_pinned "$here" "$work" @project-chip/matter.js "$here/bridge.mjs" "$here/peer.mjs"
  install_pinned "$here/../hap-controller" "$hapdir" hap-controller "$here/../hap-controller/steps.js" \
    "$here/../hap-bridge/bridge.js" "$here/../hap-bridge/peer.js"
  netns_enter
fi

netns_run "$work/bridge"
mkdir -p "$state/bridge"
cat >"$state/bridge/accounts.json" <<'JSON'
{"virtual": [{"id": "porch", "name": "Porch", "kind": "switch", "auto_off_seconds": 3}]}
JSON
echo '{"drivers": ["virtual"]}' >"$state/bridge/matter.json"

pid=
trap '[ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null; wait' EXIT
# start_server: starts it and waits for this run's lines in the shared log:
# Matter and the HomeKit bridge are up, with the one bridged device.
start_server() {
  local from=$(($(wc -l <"$log") + 1)) now
  "$server" -dir "$state" -iface va -ui off -bridge -bridge-port "$happort" -v >>"$log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    now=$(tail -n +"$from" "$log")
    if grep -q "ready to pair on \|paired; serving on " <<<"$now" && grep -q "HomeKit bridge on TCP port $happort" <<<"$now"; then
      grep -q "matter: 1 bridged device from \[virtual\]" <<<"$now" && return 0
    fi
    sleep 0.1
  done
  echo "FAILED: the server did not come up with one bridged device:" >&2
  cat "$log" >&2
  return 1
}
stop_server() {
  kill -TERM "$pid"
  wait "$pid" || true
  pid=
}
# Each phase is bounded, so a controller that hangs fails the test with the
# logs below instead of running into ctest's own time-out. The bounds are
# far above a phase's time: on two cores running eight tests, node alone has
# taken half a minute to load matter.js, and a drive has run past 90 s.
controller() {
  (cd "$work" && timeout 240 node bridge.mjs "$@")
}
hap() {
  (cd "$hapdir" && timeout 120 node bridge.js "$@")
}

pin=$("$server" bridge pin -dir "$state") || { echo "FAILED: bridge pin: $pin" >&2; exit 1; }
code=$(sed -n 's/^HomeKit bridge setup code: \([0-9-]*\)$/\1/p' <<<"$pin")
[ -n "$code" ] || { echo "FAILED: bridge pin printed no code: $pin" >&2; exit 1; }
start_server
passcode=$(sed -n 's/.*"passcode": *\([0-9]*\).*/\1/p' "$state/setup.json")
discriminator=$(sed -n 's/.*"discriminator": *\([0-9]*\).*/\1/p' "$state/setup.json")
controller pair "$run/controller" 192.0.2.1 5540 "$passcode" "$discriminator" >"$run/pair.log" 2>&1 ||
  { cat "$run/pair.log" >&2; cat "$log" >&2; exit 1; }
hap pair "$happort" "$code" "$run/hap.json" >"$run/hap-pair.log" 2>&1 ||
  { cat "$run/hap-pair.log" >&2; cat "$log" >&2; exit 1; }
# A fresh fabric, and a fresh HomeKit pairing, see the bridged devices after
# a restart (or a delay).
stop_server
start_server
first=$(controller drive "$run/controller" "$state/bridge/virtual-state.json" "$hapdir" "$happort" "$run/hap.json" 2>"$run/drive.log") ||
  { echo "$first" >&2; cat "$log" >&2; exit 1; }
grep '"check"' <<<"$first"
ids=$(cat "$state/bridge/matter-ids.json")
grep -Eq '"next": 1050' <<<"$ids" || { echo "FAILED: matter-ids.json: $ids" >&2; exit 1; }
grep -Eq '/[0-9]+/[0-9]+": 1000,?$' <<<"$ids" || { echo "FAILED: matter-ids.json: $ids" >&2; exit 1; }
stop_server

start_server
second=$(controller check "$run/controller" 2>"$run/check.log") ||
  { echo "$second" >&2; tail -n 20 "$run/check.log" >&2; cat "$log" >&2; exit 1; }
grep '"check"' <<<"$second"
unique() { grep -o '{"uniqueId":"[0-9a-f]*"}' <<<"$1"; }
if [ -z "$(unique "$first")" ] || [ "$(unique "$first")" != "$(unique "$second")" ]; then
  echo "FAILED: the unique ID changed across the restart" >&2
  exit 1
fi
if [ "$(cat "$state/bridge/matter-ids.json")" != "$ids" ]; then
  echo "FAILED: matter-ids.json changed across the restart" >&2
  exit 1
fi
stop_server
echo "ok: the bridged switch over Matter and HomeKit, both ways, and its numbers across a restart"
