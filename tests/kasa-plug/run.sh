#!/usr/bin/env bash
# The Kasa maker end to end: two fake Kasa devices (a plug and a strip of
# three sockets, brivanta-fake-kasa) on LAN addresses of a private network
# namespace, "brivanta-server kasa add" finding them by broadcast, and the
# pinned hap-controller client switching them through the HomeKit bridge.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_KASA_BINARY
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake"
controller_enter kasa.js "$fake"
