#!/usr/bin/env bash
# ratgdo end to end: a fake ratgdo board with the ESPHome web server
# (internal/drivers/ratgdo/testing/fake_ratgdo.py) behind a web password,
# added by `brivanta-server ratgdo add` with the password on standard input,
# listed by `ratgdo list`, and driven through the HomeKit bridge by the
# pinned hap-controller client, all in a private network namespace, so no
# packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter ratgdo.js
