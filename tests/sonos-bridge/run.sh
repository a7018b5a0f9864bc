#!/usr/bin/env bash
# Sonos end to end: a fake household (internal/drivers/sonos/testing/
# fake_sonos.py: one player per address, UPnP on port 1400) at 192.0.2.2 to
# 192.0.2.4, added by `brivanta-server sonos add`, listed by `sonos list`,
# and its rooms driven through the HomeKit bridge by the pinned
# hap-controller client, all in a private network namespace, so no packet
# leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter sonos.js
