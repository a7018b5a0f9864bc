#!/usr/bin/env bash
# Ring in Home end to end: a Ring account signed in against the fake Ring
# cloud (brivanta-fake-ring-cloud), brivanta-server -bridge serving the
# account's doorbell on a HomeKit server of its own, and the pinned
# hap-controller pairing that server with the main bridge's code and taking
# a picture, which comes from the fake's snapshot host with its capture time;
# then a ding pushed through the local push service
# (brivanta-fake-ring-push) presses the doorbell in Home and a motion push
# turns its motion sensor on.
#
#   run.sh SERVER_BINARY WORK_DIR FAKE_CLOUD_BINARY FAKE_PUSH_BINARY
#
# Exit 77 (skipped) where a fake is not built, node and npm or network
# namespaces are missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
fake=$(realpath "$3")
push=$(realpath "$4")
need_built "$fake" brivanta-fake-ring-cloud
need_built "$push" brivanta-fake-ring-push
controller_enter ring.js "$fake" "$push"
