#!/usr/bin/env bash
# Blink end to end, against the fake Blink cloud (brivanta-fake-blink-cloud:
# the sign-in service and the tier host on loopback HTTPS), in a private
# network namespace so no packet leaves the machine: `blink login` with its
# answers piped and at a terminal (the password and code never echo), `blink
# list`, then the pinned hap-controller arms and disarms the system through
# the bridge, pairs the doorbell's own camera server, takes its picture and
# sees a new clip press the doorbell and show motion; the token Blink rotated
# is saved, owner-only.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_CLOUD_BINARY
#
# Exit 77 (skipped) where node and npm, namespaces, curl or Debian's python3
# are missing, or the fake cloud is not built.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
need_built "$fake" brivanta-fake-blink-cloud
for tool in /usr/bin/python3 curl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed" >&2; exit 77; }
done
need_node
install_pinned "$here/../hap-controller" "$work" hap-controller "$here/camera.js"
controller_enter blink.js "$fake"
