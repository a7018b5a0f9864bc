#!/usr/bin/env bash
# Denon end to end: a fake AV receiver (internal/drivers/denon/testing/
# fake_denon.py: the control port on TCP 23 and the goform pages on 80) at
# 192.0.2.2, added by `brivanta-server denon add`, listed by `denon list`,
# and driven as a television through the HomeKit bridge by the pinned
# hap-controller client, all in a private network namespace, so no packet
# leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter denon.js
