#!/usr/bin/env bash
# Enphase end to end: a fake IQ Gateway with a self-signed certificate and a
# fake Enlighten cloud (internal/drivers/enphase/testing/fake_enphase.py) in
# a second private network namespace; "brivanta-server enphase add" at a
# terminal (the password asked for and not shown) pins the gateway's
# certificate, signs in and saves it; "enphase list" shows it; the pinned
# hap-controller client reads its watts through the HomeKit bridge; and once
# the gateway has another certificate, the bridge refuses it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, Debian's python3, openssl or network
# namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
. "$here/fakes.sh"
enphase_need
controller_enter enphase.js
