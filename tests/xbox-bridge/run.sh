#!/usr/bin/env bash
# Xbox end to end: a fake console (internal/drivers/xbox/testing/fake_xbox.py)
# speaking SmartGlass over UDP, saved by `brivanta-server xbox add`, listed
# by `xbox list`, and switched on through the HomeKit bridge by
# the pinned hap-controller client, all in a private network namespace, so
# no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter xbox.js
