#!/usr/bin/env bash
# The Broadlink card end to end: in a second network namespace, joined to
# the server's by a veth pair, an emulated RM blaster
# (brivanta-fake-broadlink) answers on UDP port 80 of 192.0.2.2; in headless
# Chromium the card refuses a host name, adds the blaster by its address
# and name, ends on the restart text and then shows its status, and the
# remove card takes it out of accounts.json again.
#
#   broadlink.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or the fake's
# program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
. "$here/../broadlink-bridge/fake.sh"
fake="$(dirname "$server")/../../tests/brivanta-fake-broadlink"

if outside "$@"; then
  need_built "$fake" brivanta-fake-broadlink
  card_enter broadlink.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT
broadlink_lan "$fake" "$run/fake.log"
card_test broadlink.mjs 18798 "Broadlink"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
