#!/usr/bin/env bash
# Hatch end to end: a fake Hatch cloud (cloud.mjs: the REST sign-in and
# device list, Amazon Cognito's credentials and AWS IoT's MQTT over a
# WebSocket, all over HTTPS with a test CA), the account added through the
# add card's form, and the Rest+ driven through the HomeKit bridge by the
# pinned hap-controller client, all in a private network namespace, so no
# packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, python3-botocore or network
# namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
if ! /usr/bin/python3 -c "import botocore" 2>/dev/null; then
  echo "skipped: python3-botocore is not installed (scripts/deps.sh installs it)" >&2
  exit 77
fi
need_node
need_netns
install_pinned "$here" "$work/cloud" aedes "$here/cloud.mjs"
controller_enter hatch.js
