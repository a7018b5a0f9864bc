#!/usr/bin/env bash
# Samsung TV end to end: a fake Samsung TV (tv.js: the remote channel as a
# WebSocket over TLS on 8002 with a certificate made by openssl, the status
# page on 8001 and a Wake-on-LAN listener on 9), allowed and saved by
# `brivanta-server samsungtv add`, listed by `samsungtv list`, and driven
# through the HomeKit bridge by the pinned hap-controller client, all in a
# private network namespace, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, wakeonlan or network namespaces are
# missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
if ! command -v wakeonlan >/dev/null; then
  echo "skipped: wakeonlan is not installed (scripts/deps.sh installs it)" >&2
  exit 77
fi
need_node
need_netns
# The fake speaks WebSocket with the same pinned ws as the fake LG TV.
install_pinned "$here/../lgtv-ssap" "$work/samsung" ws "$here/tv.js"
controller_enter samsung.js
