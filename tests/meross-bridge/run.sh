#!/usr/bin/env bash
# Meross end to end: the fake Meross cloud on loopback HTTPS behind a test
# certificate authority and a fake two-channel strip on port 80
# (internal/drivers/meross/testing/fake_meross.py). `brivanta-server meross
# add` signs in with the password typed at a terminal (not shown) and saves
# the strip with its key; `meross list` shows it; the pinned hap-controller
# client then drives both outlets through the HomeKit bridge and sees a change
# made at the strip, all in a private network namespace.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, network namespaces, Debian's python3
# or openssl are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
if [ ! -x /usr/bin/python3 ] || ! command -v openssl >/dev/null; then
  echo "skipped: /usr/bin/python3 and openssl are needed for the fakes and their certificates" >&2
  exit 77
fi
controller_enter meross.js
