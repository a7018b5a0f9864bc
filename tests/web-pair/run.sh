#!/usr/bin/env bash
# The pairing page end to end: brivanta-server -bridge with its web page in a
# private network namespace of its own, signed in with curl. The Matter and
# HomeKit codes the page reveals are read back from their QR images with
# zbarimg and must be the payloads that -pin and bridge pin print; then the
# matter.js controller commissions the node from the decoded Matter payload
# and hap-controller pairs with the bridge using the revealed HomeKit code.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, zbarimg, curl or network namespaces
# are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
for tool in zbarimg curl base64; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (scripts/deps.sh installs it)" >&2
    exit 77
  fi
done
# The pinned matter.js packages want Node.js 20.19 or later.
need_node 20 19
need_netns
matter="$here/../matter-controller"
hap="$here/../hap-bridge"
install_pinned "$matter" "$work/matter" @project-chip/matter.js "$matter/controller.mjs" "$matter/peer.mjs" \
  "$here/payload.mjs"
install_pinned "$here/../hap-controller" "$work/hap" hap-controller "$here/../hap-controller/steps.js" \
  "$hap/bridge.js" "$hap/peer.js"
exec unshare -n bash "$here/inside.sh" "$server" "$work"
