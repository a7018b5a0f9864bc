#!/usr/bin/env bash
# A home of many makers at once: eleven makers' fakes side by side in one
# second network namespace, each device added with its own subcommand,
# the program started with -bridge, the pinned hap-controller client paired,
# every accessory listed with the same numbers across a restart, one write
# to each maker's device checked at its fake, and no error in the log.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# WHOLE_HOME_IDLE=SECONDS makes it a benchmark too: see inside.sh.
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
controller_enter home.js
