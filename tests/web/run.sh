#!/usr/bin/env bash
# The browser test of the web pages: brivanta-server and headless Chromium
# (driven by the pinned puppeteer-core) in a private network namespace with
# only its loopback, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium or network namespaces are
# missing.
set -euo pipefail
server=$1
work=$2
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: node and npm are not installed; the browser test needs them" >&2
  exit 77
fi
chrome=${CHROMIUM:-$(command -v chromium || true)}
if [ -z "$chrome" ]; then
  echo "skipped: chromium is not installed (scripts/deps.sh installs it)" >&2
  exit 77
fi
if ! unshare -n true 2>/dev/null; then
  echo "skipped: cannot make a network namespace here (needs root)" >&2
  exit 77
fi
mkdir -p "$work"
(
  flock 9
  cp "$here/package.json" "$here/package-lock.json" "$here/browser.mjs" "$work/"
  if [ ! -d "$work/node_modules/puppeteer-core" ] || ! cmp -s "$here/package-lock.json" "$work/.installed-lock"; then
    (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$here/package-lock.json" "$work/.installed-lock"
  fi
) 9>"$work/.install-lock"
exec unshare -n bash "$here/inside.sh" "$server" "$work" "$chrome"
