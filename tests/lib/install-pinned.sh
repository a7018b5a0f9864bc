#!/usr/bin/env bash
# install-pinned.sh SRC WORK MODULE [FILE...]: makes the npm packages pinned
# by SRC's package.json and package-lock.json usable from the folder WORK,
# with SRC's two package files and each FILE copied in beside them.
#
# Each lock is installed once per checkout, into build/node-peers/ under a
# name made of SRC's folder name and the lock's hash, and WORK's
# node_modules links there: the real-peer tests share a few installs of
# their peers instead of each running npm ci of its own (one takes 10 to 25
# seconds of CPU). An install is made again only when MODULE is missing from
# it or it did not finish. Lock files keep two tests from installing one lock
# or filling one WORK at once. A file in WORK is replaced only when it
# differs, and then by a rename: another test of the same WORK may be
# starting node on it, which must never read it half written.
set -euo pipefail
src=$1 work=$2 module=$3
shift 3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
hash=$(sha256sum "$src/package-lock.json" | cut -c1-16)
store="$root/build/node-peers/$(basename "$src")-$hash"
mkdir -p "$store" "$work"
(
  flock 9
  if [ ! -d "$store/node_modules/$module" ] || [ ! -f "$store/.installed" ]; then
    rm -f "$store/.installed"
    cp "$src/package.json" "$src/package-lock.json" "$store/"
    (cd "$store" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    touch "$store/.installed"
  fi
) 9>"$store.lock"
(
  flock 9
  for file in "$src/package.json" "$src/package-lock.json" "$@"; do
    name=$(basename "$file")
    if ! cmp -s "$file" "$work/$name"; then
      cp "$file" "$work/.$name.new"
      mv -f "$work/.$name.new" "$work/$name"
    fi
  done
  if [ "$(readlink "$work/node_modules" 2>/dev/null || true)" != "$store/node_modules" ]; then
    rm -rf "$work/node_modules"
    ln -s "$store/node_modules" "$work/node_modules"
  fi
) 9>"$work/.install-lock"
