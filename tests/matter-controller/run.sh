#!/usr/bin/env bash
# The real-controller tests of the Matter node: brivanta-server and the
# matter.js controller in a private network namespace of their own, joined
# by a veth pair inside it, so no packet leaves it.
#
#   run.sh SERVER_BINARY WORK_DIR [steps|advertising|bench]
#
# Exit 77 (skipped) where node and npm, python3-zeroconf or network
# namespaces are missing.
set -euo pipefail
server=$1
work=$2
mode=${3:-steps}
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "skipped: node and npm are not installed; the real-controller test needs them" >&2
  exit 77
fi
# The pinned matter.js packages want Node.js 20.19 or later (Debian 12's
# own is 18).
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; then
  echo "skipped: Node.js $(node --version) is older than the 20.19 the pinned matter.js packages need" >&2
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
mkdir -p "$work"
# One install of the pinned packages serves both tests; the lock keeps two
# of them from installing at once.
(
  flock 9
  cp "$here/package.json" "$here/package-lock.json" "$here/controller.mjs" "$here/device.mjs" "$work/"
  if [ ! -d "$work/node_modules/@project-chip/matter.js" ] || ! cmp -s "$here/package-lock.json" "$work/.installed-lock"; then
    (cd "$work" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$here/package-lock.json" "$work/.installed-lock"
  fi
) 9>"$work/.install-lock"
exec unshare -n bash "$here/inside.sh" "$server" "$work" "$mode"
