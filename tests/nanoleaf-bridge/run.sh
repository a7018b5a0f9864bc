#!/usr/bin/env bash
# Nanoleaf end to end: two fake controllers (internal/drivers/nanoleaf/
# testing/fake_nanoleaf.py), one in pairing mode and one not, announced over
# multicast DNS by python3-zeroconf; `brivanta-server nanoleaf add` refuses
# the one that is not pairing and pairs and saves the other, `nanoleaf list`
# prints it, and the pinned hap-controller client drives it through the
# HomeKit bridge, all in a private network namespace, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, python3-zeroconf or network
# namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
need_zeroconf
controller_enter nanoleaf.js
