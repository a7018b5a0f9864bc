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
# Every step that fails says so: the run ends with the table or with the
# name of the step that stopped it.
bash "$root/scripts/deps.sh" || { echo "bench: installing the dependencies failed" >&2; exit 1; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVANTA_TESTS=OFF >/dev/null ||
  { echo "bench: configuring $build failed" >&2; exit 1; }
cmake --build "$build" -j "$(nproc)" --target brivanta-server >"$build/bench-build.log" 2>&1 ||
  { tail -n 30 "$build/bench-build.log" >&2; echo "bench: building brivanta-server failed" >&2; exit 1; }
status=0
"$root/tests/matter-controller/run.sh" "$build/cmd/brivanta-server/brivanta-server" "$work" bench || status=$?
case $status in
  0) ;;
  77) echo "bench: skipped, a peer or network namespaces are missing (see above)" >&2 ;;
  *) echo "bench: failed with status $status (the step is named above)" >&2 ;;
esac
exit $status
