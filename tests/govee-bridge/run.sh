#!/usr/bin/env bash
# Govee end to end: a fake light with LAN control on (brivanta-fake-govee)
# on a LAN address of a second private network namespace, "brivanta-server
# govee add" finding it by the multicast scan, "govee list" showing it, and
# the pinned hap-controller client switching, dimming and colouring it
# through the HomeKit bridge's shared hub; no packet leaves the namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_GOVEE_BINARY
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake"
controller_enter govee.js "$fake"
