#!/usr/bin/env bash
# Midea end to end: a fake air conditioner (internal/drivers/midea/testing/
# fake_midea.py) on a LAN address of a second private network namespace,
# answering its LAN packets on TCP 6444 and the discovery broadcast on UDP
# 6445 and 20086; "brivanta-server midea add" finds it, "midea add -host"
# names it, "midea list" shows it, and the pinned hap-controller client
# drives the unit through the HomeKit bridge; no packet leaves the
# namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter midea.js
