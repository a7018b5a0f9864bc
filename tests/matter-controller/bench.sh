#!/usr/bin/env bash
# On demand, not in CI: the real controller's steps against the optimised
# brivanta-server and against a reference matter.js On/Off light, side by
# side, with each device's CPU seconds and peak resident memory.
#
#   tests/matter-controller/bench.sh [WORK_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=${1:-$root/build/release/matter-bench}
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVANTA_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target brivanta-server >/dev/null
exec "$root/tests/matter-controller/run.sh" "$root/build/release/cmd/brivanta-server/brivanta-server" "$work" bench
