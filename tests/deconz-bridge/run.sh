#!/usr/bin/env bash
# deCONZ end to end: a fake deCONZ gateway (internal/drivers/deconz/testing/
# fake_deconz.py) answering SSDP searches, found, paired and saved by
# `brivanta-server deconz add`, listed by `deconz list`, and its light and
# motion sensor driven through the HomeKit bridge by the pinned
# hap-controller client, all in a private network namespace, so no packet
# leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter deconz.js
