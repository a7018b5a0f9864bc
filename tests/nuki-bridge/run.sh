#!/usr/bin/env bash
# Nuki end to end: a fake Nuki Bridge that checks the hashed token
# (internal/drivers/nuki/testing/fake_nuki.py) on a private address, and a
# fake bridge finder over HTTPS with a test CA, both in a private network
# namespace; `brivanta-server nuki add` pairs the bridge by its button at a
# terminal, `nuki list` lists it, and the pinned hap-controller client
# drives its lock and Opener through the HomeKit bridge, so no packet
# leaves the namespace.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter nuki.js
