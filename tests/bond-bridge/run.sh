#!/usr/bin/env bash
# Bond end to end: a fake Bond Bridge (internal/drivers/bond/testing/
# fake_bond.py) announced over multicast DNS by python3-zeroconf, paired in
# its token window by `brivanta-server bond add` at a terminal, listed by
# `bond list`, and driven through the HomeKit bridge by the pinned
# hap-controller client, all in a private network namespace, so no packet
# leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, python3-zeroconf or network
# namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
need_zeroconf
controller_enter bond.js
