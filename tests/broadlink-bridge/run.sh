#!/usr/bin/env bash
# Broadlink end to end: an emulated RM blaster (brivanta-fake-broadlink) on
# UDP port 80 of a LAN address in a second private network namespace;
# "brivanta-server broadlink add" saves it, "broadlink learn" teaches it a
# code heard from its remote, "broadlink code" stores a typed on/off pair,
# "broadlink list" shows them, and after a restart the pinned
# hap-controller client switches both through the HomeKit bridge; no
# packet leaves the namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_BROADLINK_BINARY
#
# Exit 77 (skipped) where node and npm, network namespaces or the fake's
# program are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake" brivanta-fake-broadlink
controller_enter broadlink.js "$fake"
