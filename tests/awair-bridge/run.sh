#!/usr/bin/env bash
# Awair end to end: a fake monitor (internal/drivers/awair/testing/
# fake_awair.py) on a LAN address of a second private network namespace,
# "brivanta-server awair add" saving it, "awair list" showing it, and the
# pinned hap-controller client reading its sensors through the HomeKit
# bridge with events; no packet leaves the namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter awair.js
