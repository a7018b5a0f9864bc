#!/usr/bin/env bash
# PowerView end to end: a fake generation 2 hub and a fake generation 3
# gateway (internal/drivers/powerview/testing/fake_powerview.py), announced
# as _powerview._tcp and _powerview-g3._tcp by python3-zeroconf, found and
# saved by `brivanta-server powerview add`, listed by `powerview list`, and
# driven through the HomeKit bridge by the pinned hap-controller client,
# all in a private network namespace, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, python3-zeroconf or network
# namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
need_zeroconf
controller_enter powerview.js
