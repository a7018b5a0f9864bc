#!/usr/bin/env bash
# The real-controller tests of the HomeKit bridges: brivanta-server -bridge
# and the pinned hap-controller client (tests/hap-controller) in a private
# network namespace of their own, joined by a veth pair inside it, so no
# packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR steps|advertising|crash
#
# Exit 77 (skipped) where node and npm, python3-zeroconf or network
# namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
mode=${3:-steps}
client="$here/../hap-controller"
need_node
[ "$mode" = advertising ] && need_zeroconf
need_netns
# The client package pinned for the HomeKit library's own peer test.
install_pinned "$client" "$work" hap-controller "$client/steps.js" "$here/bridge.js" "$here/peer.js" \
  "$here/crash.js"
exec unshare -n bash "$here/inside.sh" "$server" "$work" "$mode"
