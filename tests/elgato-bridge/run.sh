#!/usr/bin/env bash
# Elgato end to end: a fake Key Light (internal/drivers/elgato/testing/
# fake_elgato.py) announced over multicast DNS by python3-zeroconf, found and
# saved by `brivanta-server elgato add`, listed by `elgato list`, and driven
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
controller_enter elgato.js
