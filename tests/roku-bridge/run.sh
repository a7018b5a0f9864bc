#!/usr/bin/env bash
# Roku end to end: a fake Roku TV (internal/drivers/roku/testing/
# fake_roku.py) answering SSDP searches, found and saved by `brivanta-server
# roku add`, listed by `roku list`, and driven through the HomeKit bridge by
# the pinned hap-controller client, all in a private network namespace, so
# no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter roku.js
