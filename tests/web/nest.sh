#!/usr/bin/env bash
# The Google Nest card end to end: the fake of Google's token endpoint and
# device API (internal/drivers/nest/testing/fake_google.py, HTTPS with a
# certificate of a test CA the program is told to trust) on 192.0.2.3 in a
# second network namespace; in headless Chromium the card refuses a blank
# project, a refresh token Google doesn't take and a project it doesn't
# know without saving anything, then adds the project's thermostat and
# shows its status. No log line holds the refresh token.
#
#   nest.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, namespaces or openssl are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_tools openssl
  card_enter nest.mjs
fi

chrome=$4
trap stop_all EXIT
run_dir "$work/run"
test_ca "$run" Nest 192.0.2.3
home_lan 192.0.2.3
root=$(cd "$here/../.." && pwd)
serve_there "$run/google.log" /usr/bin/python3 "$root/internal/drivers/nest/testing/fake_google.py" 192.0.2.3 \
  "$run/cloud.pem" "$run/cloud.key"
started "$run/google.log" "^listening on" "the fake Google"
export BRIVANTA_NEST_TOKEN_URL=https://192.0.2.3/oauth2/v4/token BRIVANTA_NEST_API=https://192.0.2.3/v1/ \
  BRIVANTA_NEST_ROOTS="$run/ca.pem"
card_test nest.mjs 18804 "Google Nest"
saved_whole "$state/bridge/accounts.json"
stop_server
! grep -qF "rt-1" "$log" || fail "the refresh token reached the log"
echo done
