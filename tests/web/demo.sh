#!/usr/bin/env bash
# The demo site end to end: `brivanta-server demo -out DIR` writes a static
# site in which no script survives, every link of every page leads to a file
# of the site, and headless Chromium opens each page, served from a small
# static server on the loopback of a private network namespace, without a
# console error. An output folder that holds something is refused and kept.
#
#   demo.sh SERVER_BINARY WORK_DIR
#
# Exit 77 (skipped) where node and npm, chromium, python3 or namespaces are
# missing.
. "$(dirname "$0")/../lib/web.sh"
test_args "$@"

if outside "$@"; then
  need_browser
  if ! command -v python3 >/dev/null; then
    echo "skipped: python3 is not installed" >&2
    exit 77
  fi
  install_pinned "$here" "$work" puppeteer-core "$here/client.mjs" "$here/demo.mjs"
  netns_enter "$chrome"
fi

chrome=$4
ip link set lo up
root=$(mktemp -d "$work/root-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT

# A folder in use is refused and left as it was.
mkdir "$root/used"
echo mine >"$root/used/keep.txt"
if "$server" demo -out "$root/used" 2>"$root/used.err"; then
  echo "demo wrote into a folder that holds a file" >&2
  exit 1
fi
grep -q "$root/used is not empty" "$root/used.err" || { cat "$root/used.err" >&2; exit 1; }
if [ "$(cat "$root/used/keep.txt")" != mine ] || [ "$(ls -A "$root/used")" != keep.txt ]; then
  echo "the refused folder changed" >&2
  exit 1
fi

site="$root/helper/demo"
mkdir -p "$root/helper"
"$server" demo -out "$site" -base /helper/demo/ | tee "$root/said"
grep -q "^demo: [0-9]* files in $site (/helper/demo/)$" "$root/said"
if grep -rl '<script' "$site"; then
  echo "a script survived in the files above" >&2
  exit 1
fi
port=18790
python3 -m http.server --bind 127.0.0.1 --directory "$root" "$port" >"$root.http.log" 2>&1 &
pid=$!
# A busy machine can take many seconds to start python; the pages are only
# visited once the server answers.
up=
for _ in $(seq 300); do
  if python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/helper/demo/')" 2>/dev/null; then
    up=1
    break
  fi
  sleep 0.1
done
if [ -z "$up" ]; then
  echo "the static server did not answer on port $port:" >&2
  cat "$root.http.log" >&2
  exit 1
fi
node "$work/demo.mjs" "$chrome" "http://127.0.0.1:$port" "$root" /helper/demo
