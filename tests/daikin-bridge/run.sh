#!/usr/bin/env bash
# Daikin end to end: a fake Wi-Fi adapter (internal/drivers/daikin/testing/
# fake_daikin.py) on a LAN address of a second private network namespace,
# answering HTTP and the discovery broadcast on UDP 30050;
# "brivanta-server daikin add" finds it, "daikin add -ip" loads it,
# "daikin list" shows it, and the pinned hap-controller client drives the
# unit through the HomeKit bridge; no packet leaves the namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter daikin.js
