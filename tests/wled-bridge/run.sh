#!/usr/bin/env bash
# WLED end to end: a fake WLED controller (internal/drivers/wled/testing/
# fake_wled.py) announced over multicast DNS by python3-zeroconf, found and
# saved by `brivanta-server wled add`, listed by `wled list`, and driven
# through the HomeKit bridge by the pinned hap-controller client, all in a
# private network namespace, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, python3-zeroconf or network
# namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
need_zeroconf
controller_enter wled.js
