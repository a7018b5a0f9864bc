#!/usr/bin/env bash
# The browser test of the web pages: brivanta-server and headless Chromium
# (driven by the pinned puppeteer-core) in a private network namespace with
# only its loopback, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or network namespaces are
# missing.
. "$(dirname "$0")/../lib/peers.sh"
test_args "$@"
need_node
need_chromium
need_netns
install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/browser.mjs"
exec unshare -n bash "$here/inside.sh" "$server" "$work" "$chrome"
