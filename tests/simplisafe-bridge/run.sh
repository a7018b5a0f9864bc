#!/usr/bin/env bash
# SimpliSafe end to end, against the fake SimpliSafe cloud
# (brivanta-fake-simplisafe-cloud, loopback HTTPS) and the fake event socket
# (tests/simplisafe-socket, WebSocket over TLS), in a private network
# namespace so no packet leaves the machine: `simplisafe add` at a terminal
# with the callback address pasted, `simplisafe list`, then the pinned
# hap-controller arms the alarm through the bridge, meets the refusals, and
# sees an event of the socket in Home; then pairs the doorbell's own camera
# server, takes its picture and sees the socket's doorbell events press it.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_CLOUD_BINARY
#
# Exit 77 (skipped) where node and npm, namespaces, openssl or Debian's
# python3 are missing, or the fake cloud is not built.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake" brivanta-fake-simplisafe-cloud
for tool in /usr/bin/python3 openssl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit 77; }
done
need_node
install_pinned "$here/../simplisafe-socket" "$work/socket" ws "$here/../simplisafe-socket/socket.js"
install_pinned "$here/../hap-controller" "$work" hap-controller "$here/camera.js"
controller_enter simplisafe.js "$fake"
