#!/usr/bin/env bash
# Tasmota end to end: a fake Tasmota board with two relays and a colour
# light (internal/drivers/tasmota/testing/fake_tasmota.py) behind a web
# password, added by `brivanta-server tasmota add -password-stdin`, listed by
# `tasmota list`, and driven through the HomeKit bridge by the pinned
# hap-controller client, all in a private network namespace, so no packet
# leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter tasmota.js
