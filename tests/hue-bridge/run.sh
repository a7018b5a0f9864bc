#!/usr/bin/env bash
# The Hue accessories end to end: brivanta-server -bridge with a hue.json
# naming a fake Hue bridge (brivanta-fake-hue) at a LAN address, and the
# pinned hap-controller client (tests/hap-controller), all in a private
# network namespace joined by a veth pair inside it, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_HUE_BINARY
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake"
controller_enter hue.js "$fake"
