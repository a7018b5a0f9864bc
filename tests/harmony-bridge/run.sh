#!/usr/bin/env bash
# Harmony end to end: a fake Harmony Hub (internal/drivers/harmony/testing/
# fake_hub.js, on the pinned `ws` package) at 192.0.2.2 port 8088, added by
# `brivanta-server harmony add`, listed by `harmony list`, and its
# activities driven as switches through the HomeKit bridge by the pinned
# hap-controller client, all in a private network namespace, so no packet
# leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
need_node
# The fake hub's `ws` is the one the SimpliSafe event socket's lock pins.
install_pinned "$here/../simplisafe-socket" "$work/hub" ws "$here/../../internal/drivers/harmony/testing/fake_hub.js"
controller_enter harmony.js
