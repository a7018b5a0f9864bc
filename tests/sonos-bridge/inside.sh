#!/usr/bin/env bash
# The test steps, run by run.sh inside a fresh network namespace.
#
#   inside.sh SERVER WORK
#
# The players live in a second namespace behind a veth pair, three
# addresses on its one end. `sonos add` through the Lounge saves both rooms
# of the household (not its hidden zone bridge). After pairing (and a
# restart), hap-controller plays, pauses and sets each room's volume and
# mute; then the Lounge joins the Kitchen's group at the fakes, and its
# switch follows the Kitchen's playing state, its play and pause go to the
# Kitchen (the pause of a radio stream becoming a stop) while its volume
# stays its own. A new room joins the household: adding again through the
# Kitchen keeps the system's ID and adds the Den, which Home shows after a
# restart beside the first two, whose accessory IDs are kept. The helper
# runs with a web proxy in its environment, one that refuses every
# connection: the players are on the home network, where nothing goes
# through a proxy.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
. "$here/fake.sh"
port=51826
trap stop_all EXIT
export http_proxy=http://192.0.2.1:9

run_dir "$work/run"
sonos_lan "$run"
kitchen=RINCON_347E5C0A1B2C01400
lounge=RINCON_347E5C0A1B2D01400
den=RINCON_347E5C0A1B2E01400
player() {
  printf '{"id": "%s", "room": "%s", "model": "One", "firmware": "79.1-56030", "host": "%s"}' "$@"
}

out=$("$server" sonos add -dir "$state" -host 192.0.2.3 2>&1) || fail "sonos add: $out"
[ "$out" = "saved Sonos (2 rooms) from 192.0.2.3; restart the helper to bring it into Home" ] ||
  fail "sonos add printed: $out"
accounts="$state/bridge/accounts.json"
saved_whole "$accounts"
saved_as "$accounts" sonos "[{\"id\": \"$lounge\", \"host\": \"192.0.2.3\", \"players\": [
  $(player $kitchen Kitchen 192.0.2.2), $(player $lounge Lounge 192.0.2.3)]}]"
out=$("$server" sonos list -dir "$state" 2>&1) || fail "sonos list: $out"
[ "$out" = "Kitchen  One  192.0.2.2  sonos:$kitchen
Lounge  One  192.0.2.3  sonos:$lounge" ] || fail "sonos list printed: $out"

pair_bridge "$port" "2 devices" sonos.js
(cd "$work" && node sonos.js drive "$port" "$run/main.json" http://192.0.2.2:1400 "$run/aids.json") ||
  fail "sonos.js drive"
stop_server

# A new room in the household, added through another speaker.
curl -fsS --noproxy "*" -X POST "http://192.0.2.2:1400/fake/add?room=Den" >/dev/null || fail "the fake took no new room"
out=$("$server" sonos add -dir "$state" -host 192.0.2.2 2>&1) || fail "sonos add again: $out"
[ "$out" = "saved Sonos (3 rooms) from 192.0.2.2; restart the helper to bring it into Home" ] ||
  fail "sonos add again printed: $out"
saved_as "$accounts" sonos "[{\"id\": \"$lounge\", \"host\": \"192.0.2.2\", \"players\": [
  $(player $kitchen Kitchen 192.0.2.2), $(player $lounge Lounge 192.0.2.3), $(player $den Den 192.0.2.4)]}]"
bridge_start "$port"
await "HomeKit bridge on TCP port $port with 3 devices, paired"
(cd "$work" && node sonos.js rooms "$port" "$run/main.json" http://192.0.2.2:1400 "$run/aids.json") ||
  fail "sonos.js rooms"
stop_server

for line in "Lounge Play" "Lounge SetVolume 30" "Kitchen SetMute 1" "Lounge Pause" "Kitchen Pause" \
  "Kitchen Stop" "Lounge SetVolume 40" "Kitchen Play"; do
  grep -qxF "$line" "$run/fake.log" || fail "no \"$line\" reached the fake: $(cat "$run/fake.log")"
done
if grep "^bad " "$run/fake.log"; then
  fail "the fake took malformed requests: $(cat "$run/fake.log")"
fi
echo done
