#!/usr/bin/env bash
# Moen Flo end to end: the fake Moen Flo cloud
# (internal/drivers/flo/testing/fake_flo.py) on HTTPS behind a test
# certificate authority, answering the three hosts the helper is set to at
# three loopback addresses of a private network namespace. `flo add` at a
# terminal signs in (the legacy sign-in retired, then single sign-on) and
# saves a shutoff and a detector; `flo list` shows them; the bridge renews
# the expired session (and once more after a scripted 401) and saves it;
# the pinned hap-controller sees both devices and closes the valve.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, network namespaces, Debian's python3
# or openssl are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
if [ ! -x /usr/bin/python3 ] || ! command -v openssl >/dev/null; then
  echo "skipped: /usr/bin/python3 and openssl are needed for the fake cloud and its certificate" >&2
  exit 77
fi
controller_enter flo.js
