#!/usr/bin/env bash
# WiZ end to end: a fake colour bulb (brivanta-fake-wiz) on a LAN address of
# a second private network namespace, "brivanta-server wiz add" finding it
# by the registration broadcast, "wiz list" showing it, and the pinned
# hap-controller client switching, dimming and colouring it through the
# HomeKit bridge; no packet leaves the namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_WIZ_BINARY
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake"
controller_enter wiz.js "$fake"
