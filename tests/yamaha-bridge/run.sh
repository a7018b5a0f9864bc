#!/usr/bin/env bash
# Yamaha end to end: a fake MusicCast receiver (internal/drivers/yamaha/testing/
# fake_yamaha.py) answering SSDP searches, found and saved by `brivanta-server
# yamaha add`, listed by `yamaha list`, and driven through the HomeKit bridge by
# the pinned hap-controller client, all in a private network namespace, so
# no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter yamaha.js
