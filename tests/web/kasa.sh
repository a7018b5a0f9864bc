#!/usr/bin/env bash
# The TP-Link Kasa card end to end: in a second network namespace, the
# devices' "home network" joined to the server's by a veth pair, the fake
# Kasa devices (brivanta-fake-kasa: a plug and a strip of two sockets) answer
# the discovery broadcast on UDP 9999; in headless Chromium the card refuses
# a malformed address, finds and adds both devices, ends on "Restart the
# helper to finish", and then reads "Already set up"; accounts.json holds
# both, owner-only.
#
#   kasa.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake
# devices' program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
fake="$(dirname "$server")/../../tests/brivanta-fake-kasa"

if outside "$@"; then
  need_browser
  if [ ! -x "$fake" ]; then
    echo "skipped: $fake is not built (target brivanta-fake-kasa)" >&2
    exit 77
  fi
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/kasa.mjs"
  netns_enter "$chrome"
fi

chrome=$4
run_dir "$work/run"
port=18761
devices=
other=
cleanup() {
  web_stop
  [ -n "$devices" ] && kill "$devices" 2>/dev/null
  [ -n "$other" ] && kill "$other" 2>/dev/null
}
trap cleanup EXIT

ip link set lo up
netns_other va vb
ip addr add 192.0.2.1/24 dev va
ip link set va up
# A home network's default route, which the limited broadcast follows.
ip route add default dev va
nsenter -t "$other" -n sh -c 'ip addr add 192.0.2.2/24 dev vb; ip addr add 192.0.2.3/24 dev vb; ip link set vb up'

nsenter -t "$other" -n "$fake" outlet,192.0.2.2,8006AA,Lamp strip,192.0.2.3,8006AB,Desk,Tea,Radio \
  >"$run/kasa.log" 2>&1 &
devices=$!
for _ in $(seq 300); do
  grep -q "listening on" "$run/kasa.log" && break
  sleep 0.1
done
grep -q "listening on" "$run/kasa.log" || { cat "$run/kasa.log" >&2; fail "the fake devices did not start"; }

mkdir -p "$state/bridge"
web_start "$server" "$state" "$log" "$port" -iface va -ui ":$port"
node "$work/kasa.mjs" "http://127.0.0.1:$port" "$chrome" "$server" "$state" || fail "kasa.mjs"
grep -qF "ui: TP-Link Kasa added from" "$log" || fail "no add logged"
[ "$(stat -c %a "$state/bridge/accounts.json")" = 600 ] || fail "accounts.json is $(stat -c %a "$state/bridge/accounts.json")"
stop_server
echo done
