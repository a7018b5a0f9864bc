#!/usr/bin/env bash
# Dyson end to end: mosquitto stands in for the fan's own MQTT broker on a
# LAN address of a second private network namespace, with the fan's serial
# as user and the hash of its sticker's Wi-Fi password as password, and a
# fake fan (internal/drivers/dyson/testing/fake_fan.py) answers the
# requests on its far side. "brivanta-server dyson add" saves the fan from
# its sticker, "dyson list" shows it, and the pinned hap-controller client
# reads its readings and drives it through the HomeKit bridge while
# mosquitto_sub shows what Home's writes sent; a wrong password is refused
# with CONNACK 5. No packet leaves the namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, mosquitto or network namespaces are
# missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
. "$here/fake.sh"
dyson_need
controller_enter dyson.js
