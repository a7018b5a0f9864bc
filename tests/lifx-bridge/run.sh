#!/usr/bin/env bash
# LIFX end to end: a fake LIFX bulb (internal/drivers/lifx/testing/
# fake_lifx.py) on a LAN address of a private network namespace, found by
# broadcast and saved by `brivanta-server lifx add`, listed by `lifx list`,
# and driven through the HomeKit bridge by the pinned hap-controller client,
# so no packet leaves the machine.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter lifx.js
