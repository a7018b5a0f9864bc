#!/usr/bin/env bash
# VeSync end to end: a fake of the VeSync cloud over HTTPS with a test CA
# (internal/drivers/vesync/testing/fake_vesync.py), both regions and the
# redirect between them, `brivanta-server vesync add` with the password
# typed at a terminal with the echo off, `vesync list`, and the pinned
# hap-controller client driving the humidifier through the HomeKit bridge,
# all in a private network namespace, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter vesync.js
