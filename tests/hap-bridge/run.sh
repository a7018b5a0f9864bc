#!/usr/bin/env bash
# The real-controller tests of the HomeKit bridges: brivanta-server -bridge
# and the pinned hap-controller client (tests/hap-controller) in a private
# network namespace of their own, joined by a veth pair inside it, so no
# packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR steps|advertising
#
# Exit 77 (skipped) where node and npm, python3-zeroconf or network
# namespaces are missing.
set -euo pipefail
server=$(realpath "$1")
mkdir -p "$2"
work=$(cd "$2" && pwd)
mode=${3:-steps}
here=$(cd "$(dirname "$0")" && pwd)
client="$here/../hap-controller"

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: node and npm are not installed; the real-controller test needs them" >&2
  exit 77
fi
if [ "$mode" = advertising ] && ! /usr/bin/python3 -c "import zeroconf" 2>/dev/null; then
  echo "skipped: python3-zeroconf is not installed (scripts/deps.sh installs it)" >&2
  exit 77
fi
if ! unshare -n true 2>/dev/null; then
  echo "skipped: cannot make a network namespace here (needs root)" >&2
  exit 77
fi
# The client package pinned for the HomeKit library's own peer test, installed
# once here; the lock keeps the two tests from installing at once.
(
  flock 9
  cp "$client/package.json" "$client/package-lock.json" "$client/steps.js" "$here/bridge.js" "$work/"
  if [ ! -d "$work/node_modules/hap-controller" ] || ! cmp -s "$client/package-lock.json" "$work/.installed-lock"; then
    (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$client/package-lock.json" "$work/.installed-lock"
  fi
) 9>"$work/.install-lock"
exec unshare -n bash "$here/inside.sh" "$server" "$work" "$mode"
