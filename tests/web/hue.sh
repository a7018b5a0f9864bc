#!/usr/bin/env bash
# The Hue fade card end to end: in a second network namespace, the bridge's
# "host" joined to the server's by a veth pair, a fake Hue bridge
# (brivanta-fake-hue, link button always pressed) serves HTTPS on
# 192.0.2.2:443 and python3-zeroconf announces it as _hue._tcp; in headless
# Chromium the "Make a Hue light fade" card refuses a malformed address,
# finds the bridge on the network, pairs with it and makes a fade, and
# hue.json holds the pairing, the zone and the fade.
#
#   hue.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, python3-zeroconf,
# namespaces or the fake bridge program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
peer="$here/../../tandrel/mdns/testdata/zeroconf_peer.py"
fake="$(dirname "$server")/../../tests/brivanta-fake-hue"

if outside "$@"; then
  need_browser
  need_zeroconf
  if [ ! -x "$fake" ]; then
    echo "skipped: $fake is not built (target brivanta-fake-hue)" >&2
    exit 77
  fi
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/hue.mjs"
  netns_enter "$chrome"
fi

chrome=$4
run_dir "$work/run"
port=18760
hue=
announce=
other=
cleanup() {
  web_stop
  [ -n "$hue" ] && kill "$hue" 2>/dev/null
  [ -n "$announce" ] && kill "$announce" 2>/dev/null
  [ -n "$other" ] && kill "$other" 2>/dev/null
}
trap cleanup EXIT

# The bridge lives in a namespace of its own: with both ends in one
# namespace, unicast between them would go over the loopback, which no
# socket bound to va hears.
ip link set lo up
netns_other va vb
ip addr add 192.0.2.1/24 dev va
ip link set va up
nsenter -t "$other" -n sh -c 'ip addr add 192.0.2.2/24 dev vb; ip link set vb up'

nsenter -t "$other" -n "$fake" -addr 192.0.2.2 -port 443 -link >"$run/hue.log" 2>&1 &
hue=$!
nsenter -t "$other" -n /usr/bin/python3 "$peer" publish 192.0.2.2 "Hue Bridge - 1A2B" _hue._tcp.local. 443 hue-bridge.local. \
  bridgeid=001788fffe000001 modelid=BSB002 >"$run/mdns.log" 2>&1 &
announce=$!
# Both start in a second or two; a busy machine may need many more.
for _ in $(seq 300); do
  grep -q "listening on" "$run/hue.log" && grep -q ready "$run/mdns.log" && break
  sleep 0.1
done
grep -q "listening on" "$run/hue.log" || { cat "$run/hue.log" >&2; fail "the fake bridge did not start"; }
grep -q ready "$run/mdns.log" || { cat "$run/mdns.log" >&2; fail "the announcement did not start"; }

mkdir -p "$state/bridge"
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
node "$work/hue.mjs" "http://127.0.0.1:$port" "$chrome" "$server" "$state" || fail "hue.mjs"
grep -qF "ui: Philips Hue light fade added from" "$log" || fail "no add logged"
grep -qF "app-key-secret" "$log" && fail "the application key was logged"
stop_server
echo done
