#!/usr/bin/env bash
# Shelly end to end: two fake Shelly relays (internal/drivers/shelly/testing/
# fake_shelly.py), a first-generation one behind Basic authentication and a
# later one behind digest authentication, added by `brivanta-server shelly
# add` with their passwords on standard input, listed by `shelly list`, and
# driven through the HomeKit bridge by the pinned hap-controller client, all
# in a private network namespace, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter shelly.js
