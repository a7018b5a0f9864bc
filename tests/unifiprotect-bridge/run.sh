#!/usr/bin/env bash
# UniFi Protect end to end: a fake UniFi OS console on loopback HTTPS
# (internal/drivers/unifiprotect/testing/fake_protect.py) with a self-signed
# certificate, added by `brivanta-server unifiprotect add` with the password
# typed at a terminal (not shown), which saves the certificate's
# fingerprint; the same console behind another certificate is then refused.
# The pinned hap-controller client reads its doorbell and camera through the
# HomeKit bridge and sees a motion and a ring made at the console as events,
# all in a private network namespace.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, network namespaces, Debian's python3
# or openssl are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
if [ ! -x /usr/bin/python3 ] || ! command -v openssl >/dev/null; then
  echo "skipped: /usr/bin/python3 and openssl are needed for the fake console and its certificates" >&2
  exit 77
fi
controller_enter protect.js
