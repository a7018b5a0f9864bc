#!/usr/bin/env bash
# Adding a device end to end: in headless Chromium a virtual switch is made on
# the add page while the HomeKit bridge is off; the flow switches the bridge
# on in config.json, and after a restart (the serve loop gives the page no
# restart of its own) hap-controller pairs with the bridge and sees the
# switch. A used flow token gives the forgotten-flow text, and a browser in a
# second network namespace, at an address outside the home, is refused the
# add. Everything runs in private network namespaces.
#
#   add.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
hap="$here/../hap-controller"

if outside "$@"; then
  need_browser
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/add.mjs"
  install_pinned "$hap" "$work/hap" hap-controller "$hap/steps.js" "$here/../hap-bridge/bridge.js" \
    "$here/../hap-bridge/peer.js"
  netns_enter "$chrome"
fi

chrome=$4
netns_run "$work/run"
port=18750
bridge_port=51826
pid=
other=
cleanup() {
  web_stop
  [ -n "$other" ] && kill "$other" 2>/dev/null || true
}
trap cleanup EXIT
start_server() {
  : >"$log"
  web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port" -bridge-port "$bridge_port"
}
browser() {
  node "$work/add.mjs" "$@" "$chrome" "$server" "$state" || fail "add.mjs $1"
}

# The outside: a second namespace joined by a veth pair whose two ends hold
# one address each, neither private nor sharing a network with the other.
netns_other vo vx
ip addr add 203.0.113.1/32 dev vo
ip link set vo up
ip route add 198.51.100.2/32 dev vo
nsenter -t "$other" -n sh -c 'ip addr add 198.51.100.2/32 dev vx; ip link set vx up; ip route add 203.0.113.1/32 dev vx'

mkdir -p "$state/bridge"
start_server
grep -q "HomeKit bridge on TCP port" "$log" && fail "the bridge runs before the add"
browser add "http://127.0.0.1:$port"
stop_server

# The next start runs the bridge that the add switched on, with the switch.
start_server
await "HomeKit bridge on TCP port $bridge_port with 1 device, ready to pair"
pin=$("$server" bridge pin -dir "$state") || fail "bridge pin: $pin"
code=$(sed -n 's/^HomeKit bridge setup code: \([0-9-]*\)$/\1/p' <<<"$pin")
[ -n "$code" ] || fail "bridge pin printed no code: $pin"
(cd "$work/hap" && node bridge.js pair "$bridge_port" "$code" "$state/pairing.json") || fail "pairing"
# Until it is paired the bridge shows only itself; after a restart the paired
# bridge shows every device at once.
stop_server
start_server
await "HomeKit bridge on TCP port $bridge_port with 1 device, paired"
ids=$(cd "$work/hap" && node bridge.js ids "$bridge_port" "$state/pairing.json") || fail "accessories"
echo "$ids"
grep -q '^[0-9]* Porch Light:' <<<"$ids" || fail "the switch is not on the bridge: $ids"

browser stale "http://127.0.0.1:$port"
nsenter -t "$other" -n node "$work/add.mjs" outside "http://203.0.113.1:$port" "$chrome" "$server" "$state" ||
  fail "add.mjs outside"
grep -qF "ui: adding virtual refused from 198.51.100.2, outside the home network" "$log" || fail "no refusal logged"
stop_server
echo done
