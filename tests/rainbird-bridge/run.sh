#!/usr/bin/env bash
# Rain Bird end to end: a fake WiFi module (TLS 1.0 with RSA key exchange,
# and plain HTTP; internal/drivers/rainbird/testing/fake_rainbird.py) added
# by `brivanta-server rainbird add` with its password on standard input, and
# its zone driven through the HomeKit bridge by the pinned hap-controller
# client, all in a private network namespace, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, network namespaces, openssl or
# Debian's python3-cryptography are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
/usr/bin/python3 -c 'import cryptography' 2>/dev/null || { echo "skip: python3-cryptography is missing"; exit 77; }
command -v openssl >/dev/null || { echo "skip: openssl is missing"; exit 77; }
controller_enter rainbird.js
