#!/usr/bin/env bash
# The web port as a client sees it: brivanta-server started with its
# defaults inside a private network namespace, then curl and openssl against
# port 8750: the security headers, plain HTTP and HTTPS on the one port,
# 403 for a cross-site POST, 404, 405, /healthz, TLS 1.1 refused, and the
# one-time setup code kept out of the log.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where curl, openssl or network namespaces are missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"
need_tools curl openssl
need_netns
exec unshare -n bash "$here/inside.sh" "$server" "$work"
