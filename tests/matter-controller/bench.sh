#!/usr/bin/env bash
# On demand, not in CI: the real controller's steps against the optimised
# brivanta-server, against a reference matter.js On/Off light and against a
# reference matter.js device given the server's own endpoint shape, side by
# side: each step's time, the device's share of it, the datagrams and bytes
# the device sent, and each device's CPU seconds and peak resident memory.
#
#   tests/matter-controller/bench.sh [--build BUILD_DIR] [WORK_DIR]
#
# BUILD_DIR is a Release build directory (default build/release); it is
# configured and brivanta-server built in it when needed. WORK_DIR defaults
# to BUILD_DIR/matter-bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$root/build/release
if [ "${1:-}" = --build ]; then
  build=$(cd "$2" 2>/dev/null && pwd || echo "$2")
  shift 2
fi
work=${1:-$build/matter-bench}
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVANTA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target brivanta-server >/dev/null
exec "$root/tests/matter-controller/run.sh" "$build/cmd/brivanta-server/brivanta-server" "$work" bench
