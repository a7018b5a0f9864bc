#!/usr/bin/env bash
# The Hatch card end to end: the fake Hatch cloud (tests/hatch-bridge/
# cloud.mjs: REST sign-in and device list over HTTPS with a certificate of a
# test CA the program is told to trust) on 192.0.2.3 in a second network
# namespace; in headless Chromium the card refuses a missing password and a
# wrong one without saving anything, then saves the account with its one
# Rest+ and shows its status.
#
#   hatch.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or openssl are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools openssl
  need_browser
  install_pinned "$here/../hatch-bridge" "$work/cloud" aedes "$here/../hatch-bridge/cloud.mjs"
  card_enter hatch.mjs
fi

chrome=$4
trap stop_all EXIT
run_dir "$work/run"
test_ca "$run" Hatch 192.0.2.3
home_lan 192.0.2.3
# The account hatch.mjs signs in with.
serve_there "$run/cloud.log" node "$work/cloud/cloud.mjs" 192.0.2.3 443 "$run/cloud.pem" "$run/cloud.key" \
  parent@example.com "hatch pass 1"
started "$run/cloud.log" '"listening"' "the fake Hatch cloud"
export BRIVANTA_HATCH_REST=https://192.0.2.3/ BRIVANTA_HATCH_COGNITO='https://192.0.2.3/cognito/{region}/' \
  BRIVANTA_HATCH_COGNITO_PROVIDER=cognito-identity.amazonaws.com BRIVANTA_HATCH_ROOTS="$run/ca.pem"
card_test hatch.mjs 18801 Hatch
saved_whole "$state/bridge/accounts.json"
stop_server
! grep -qF "hatch pass 1" "$log" || fail "the password reached the log"
echo done
