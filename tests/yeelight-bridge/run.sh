#!/usr/bin/env bash
# Yeelight end to end: a fake colour bulb (brivanta-fake-yeelight) on a LAN
# address of a second private network namespace, "brivanta-server yeelight
# add" finding it by the multicast search, "yeelight list" showing it, and the
# pinned hap-controller client switching, dimming and colouring it through
# the HomeKit bridge; no packet leaves the namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_YEELIGHT_BINARY
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake"
controller_enter yeelight.js "$fake"
