#!/usr/bin/env bash
# The Enphase card end to end: in a second network namespace a fake IQ
# Gateway with a self-signed certificate and a fake Enlighten cloud
# (tests/enphase-bridge/fakes.sh); in headless Chromium the card refuses a
# malformed address and a new gateway without a sign-in, adds it with the
# Enlighten email and password, ends on "Restart the helper to finish", and
# then reads "Update Enphase solar" with its status; accounts.json holds the
# gateway with its pin, owner-only.
#
#   enphase.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, Debian's python3, openssl
# or namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../enphase-bridge/fakes.sh"

if outside "$@"; then
  enphase_need
  card_enter enphase.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT

home_lan 192.0.2.30
enphase_fakes
pin=$(openssl x509 -in "$run/envoy.pem" -outform der | sha256sum | cut -d' ' -f1)
export ENPHASE_PIN=$pin

card_test enphase.mjs 18761 "Enphase solar"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
