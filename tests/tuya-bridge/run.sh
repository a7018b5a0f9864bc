#!/usr/bin/env bash
# The Tuya maker end to end: two fake Tuya devices (brivanta-fake-tuya: a
# plug of two sockets speaking protocol 3.3 and a light speaking 3.4) on LAN
# addresses of a private network namespace, "brivanta-server tuya add"
# finding the plug by its encrypted announcement and probing the light at
# its address, and the pinned hap-controller client driving them through the
# HomeKit bridge.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_TUYA_BINARY
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake"
controller_enter tuya.js "$fake"
