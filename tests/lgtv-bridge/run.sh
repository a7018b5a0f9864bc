#!/usr/bin/env bash
# LG webOS end to end: a fake LG TV (tests/lgtv-ssap/tv.js, SSAP over TLS on
# 3001 and plain on 3000, its certificate made by openssl), paired and saved
# by `brivanta-server lgwebos add`, listed by `lgwebos list`, and driven
# through the HomeKit bridge by the pinned hap-controller client, all in a
# private network namespace, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm or network namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
need_node
need_netns
install_pinned "$here/../lgtv-ssap" "$work/lgtv" ws "$here/../lgtv-ssap/tv.js"
controller_enter lg.js
