#!/usr/bin/env bash
# The companion app's road against the real program: inside a private
# network namespace a matter.js controller commissions brivanta-server and
# writes a pairing code over Matter, curl pairs with it and uses the token,
# the API's statuses and limits, a web hook pressed and seen by the
# controller's subscription, the HomeKit code the app is given paired by
# hap-controller, and the push routes against a local fake push service.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, curl, openssl, python3 or network
# namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
need_node 20 19
need_tools curl openssl python3
need_netns
# The same pinned matter.js as the node's own controller tests.
install_pinned "$here/../matter-controller" "$work" @project-chip/matter.js \
  "$here/../matter-controller/peer.mjs" "$here/app.mjs"
# hap-controller pairs with the HomeKit code the app is given.
install_pinned "$here/../hap-controller" "$work/hap" hap-controller "$here/../hap-controller/steps.js" \
  "$here/../hap-bridge/bridge.js" "$here/../hap-bridge/peer.js"
# A mount namespace too, so the fake push service's certificate authority
# can stand in for the system's roots inside it alone.
exec unshare -n -m --propagation private bash "$here/inside.sh" "$server" "$work"
