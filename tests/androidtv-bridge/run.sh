#!/usr/bin/env bash
# Android TV end to end: the fake TV (brivanta-fake-androidtv: pairing on
# 6467 and the remote-control service on 6466, both TLS wanting a client
# certificate) in a second network namespace, announced as
# _androidtvremote2._tcp by python3-zeroconf, found by `androidtv find`,
# paired at a terminal by `androidtv add`, listed, set and given inputs,
# then driven through the HomeKit bridge by the pinned hap-controller
# client; a sleeping TV is woken by magic packets that must match those of
# Debian's wakeonlan. No packet leaves the namespaces.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_TV
#
# Exit 77 (skipped) where node and npm, python3-zeroconf, wakeonlan or
# network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
need_zeroconf
if ! command -v wakeonlan >/dev/null; then
  echo "skipped: wakeonlan is not installed (scripts/deps.sh installs it)" >&2
  exit 77
fi
need_built "$3" brivanta-fake-androidtv
controller_enter atv.js "$(realpath "$3")"
