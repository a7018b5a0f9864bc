#!/usr/bin/env bash
# The Android TV card end to end: in a second network namespace, joined to
# the server's by a veth pair with multicast routed there, the fake TV
# (brivanta-fake-androidtv on 192.0.2.2) is announced as
# _androidtvremote2._tcp; in headless Chromium the card refuses a malformed
# address, finds the TV with the address left empty, asks for the code the
# fake shows and pairs; the TV's device page then edits its name, inputs and
# the input opened at on, and refuses an empty address.
#
#   androidtv.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, python3-zeroconf,
# namespaces or the fake TV's program are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
fake="$(dirname "$server")/../../tests/brivanta-fake-androidtv"

if outside "$@"; then
  need_built "$fake" brivanta-fake-androidtv
  need_zeroconf
  card_enter androidtv.mjs
fi

chrome=$4
run_dir "$work/run"
trap stop_all EXIT

home_lan -m 192.0.2.2
serve_there "$run/tv.log" "$fake" 192.0.2.2 02:00:5e:10:20:30
serve_there "$run/mdns.log" /usr/bin/python3 "$here/../androidtv-bridge/announce.py" 192.0.2.2 "Living Room" 6466 \
  living-room.local.
started "$run/tv.log" "^listening on" "the fake Android TV"
started "$run/mdns.log" ready "the announcement"

export ATV_TV_LOG="$run/tv.log"
card_test androidtv.mjs 18790 "Android TV"
saved_whole "$state/bridge/accounts.json"
stop_server
echo done
