#!/usr/bin/env bash
# Google Nest end to end: a fake of Google's token endpoint and device API
# over HTTPS with a test CA (internal/drivers/nest/testing/fake_google.py),
# `brivanta-server nest add` with its two secrets typed at a terminal with
# the echo off, `nest list`, and the pinned hap-controller client driving
# the thermostat through the HomeKit bridge, all in a private network
# namespace, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter nest.js
