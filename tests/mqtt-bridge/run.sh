#!/usr/bin/env bash
# MQTT end to end against a real broker: Debian's mosquitto (a password
# file and an ACL) or the pinned aedes (tests/mqtt-broker), on the loopback
# of a private network namespace. `brivanta-server mqtt add` saves the
# broker, `mqtt add-thing` a switch and a contact sensor, `mqtt list` shows
# them; the pinned hap-controller pairs with the bridge, switches the lamp
# (mosquitto_sub sees the payload) and sees what mosquitto_pub publishes on
# the other side.
#
#   run.sh SERVER_BINARY WORK_DIR mosquitto|aedes
#
# Exit 77 (skipped) where node and npm, namespaces or the broker are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
kind=${3:?mosquitto or aedes}
for tool in mosquitto_pub mosquitto_sub; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/deps.sh installs it)" >&2; exit 77; }
done
if [ "$kind" = mosquitto ] && ! command -v mosquitto >/dev/null && [ ! -x /usr/sbin/mosquitto ]; then
  echo "skipped: mosquitto is not installed (scripts/deps.sh installs it)" >&2
  exit 77
fi
if [ "$kind" = aedes ]; then
  need_node
  install_pinned "$here/../mqtt-broker" "$work/aedes" aedes "$here/../mqtt-broker/broker.mjs"
fi
controller_enter mqtt.js "$kind"
