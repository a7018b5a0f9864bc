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
  need_zeroconf
  need_built "$fake" brivanta-fake-hue
  card_enter hue.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT

home_lan 192.0.2.2
serve_there "$run/hue.log" "$fake" -addr 192.0.2.2 -port 443 -link
serve_there "$run/mdns.log" /usr/bin/python3 "$peer" publish 192.0.2.2 "Hue Bridge - 1A2B" _hue._tcp.local. 443 \
  hue-bridge.local. bridgeid=001788fffe000001 modelid=BSB002
started "$run/hue.log" "listening on" "the fake bridge"
started "$run/mdns.log" ready "the announcement"

card_test hue.mjs 18760 "Philips Hue light fade"
grep -qF "app-key-secret" "$log" && fail "the application key was logged"
stop_server
echo done
