#!/usr/bin/env bash
# Kumo end to end: a fake Kumo Cloud over HTTPS (a test CA made for the
# run) and a fake indoor unit that checks every request's token with a test
# key (internal/drivers/kumo/testing/fake_kumo.py), on LAN addresses of a
# second private network namespace; "brivanta-server kumo add" signs in with
# the password typed at its prompt, "kumo list" shows the unit, and the
# pinned hap-controller client's writes reach the unit through the HomeKit
# bridge; no packet leaves the namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, openssl or network namespaces are
# missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
if ! command -v openssl >/dev/null; then
  echo "skipped: openssl is not installed" >&2
  exit 77
fi
controller_enter kumo.js
