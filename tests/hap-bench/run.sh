#!/usr/bin/env bash
# The side-by-side bench of a HomeKit characteristic write (a bench, not a
# test: it prints figures and fails only when a side does not work). The
# pinned hap-controller client pairs once with each of
#   ours: the program's main HomeKit bridge, serving one virtual switch;
#   ref:  hap-nodejs (pinned beside it), serving one accessory with a Switch;
# then writes On N times over one connection to each, every write awaited
# before the next, and prints each side's wall time per write (median, 90th
# percentile, mean) and its server's CPU time per write.
#
#   run.sh SERVER_BINARY WORK_DIR [N] [ROUNDS]
#
# ROUNDS (default 3) alternates the two sides, so that a busy machine weighs
# on both alike. Both servers run in a private network namespace.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$1" "$2"
n=${3:-500}
rounds=${4:-3}
need_node
need_netns
install_pinned "$here" "$work" hap-nodejs "$here/bench.js" "$here/reference.js" "$here/../hap-bridge/peer.js" \
  "$here/../hap-controller/steps.js"
exec unshare -n bash "$here/inside.sh" "$server" "$work" "$n" "$rounds"
