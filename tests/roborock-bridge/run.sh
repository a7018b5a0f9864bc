#!/usr/bin/env bash
# Roborock end to end: a fake vacuum speaking miIO over UDP
# (internal/drivers/roborock/testing/fake_roborock.py), added by
# `brivanta-server roborock add` with its token on standard input, listed by
# `roborock list`, and driven through the HomeKit bridge by the pinned
# hap-controller client, all in a private network namespace, so no packet
# leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, network namespaces or Debian's
# python3-cryptography are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
/usr/bin/python3 -c 'import cryptography' 2>/dev/null || { echo "skip: python3-cryptography is missing"; exit 77; }
controller_enter roborock.js
