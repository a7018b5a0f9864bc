#!/usr/bin/env bash
# The real-controller tests of the Matter node: brivanta-server and the
# matter.js controller in a private network namespace of their own, joined
# by a veth pair inside it, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR [steps|advertising|bench]
#
# Exit 77 (skipped) where node and npm, python3-zeroconf or network
# namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
mode=${3:-steps}
# The pinned matter.js packages want Node.js 20.19 or later (Debian 12's
# own is 18).
need_node 20 19
[ "$mode" = advertising ] && need_zeroconf
need_netns
# One install of the pinned packages serves every test of this folder.
install_pinned "$here" "$work" @project-chip/matter.js "$here/controller.mjs" "$here/device.mjs" "$here/peer.mjs"
exec unshare -n bash "$here/inside.sh" "$server" "$work" "$mode"
