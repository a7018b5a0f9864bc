#!/usr/bin/env bash
# Runs the real-controller steps against the accessory server several times
# in an optimised build and prints, per step, the median and the slowest time
# in milliseconds, then the server process's CPU seconds and peak resident
# memory (the controller runs as a separate node process and is not counted).
#   pellow/hap/bench/controller_bench.sh        5 runs
#   pellow/hap/bench/controller_bench.sh 20     20 runs
# Run on demand, not in CI.
set -euo pipefail
cd "$(dirname "$0")/../../.."
runs="${1:-5}"
build=build/bench-hap
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVANTA_TESTS=ON >/dev/null
cmake --build "$build" -j 2 --target pellow_hap_test >/dev/null
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in $(seq "$runs"); do
  "$build/pellow/hap/pellow_hap_test" --gtest_filter='HapController.*' >>"$out"
done
if grep -q '^FAIL' "$out"; then
  grep '^FAIL' "$out" >&2
  exit 1
fi
awk -v runs="$runs" '
  /^step / {
    ms = $NF; $1 = ""; $NF = ""; name = substr($0, 2, length($0) - 2)
    if (!(name in n)) order[++steps] = name
    t[name, ++n[name]] = ms
  }
  /^server cpu / { cpu += $3; if ($7 > rss) rss = $7 }
  END {
    printf "%-40s %10s %10s\n", "step (" runs " runs)", "median ms", "max ms"
    for (i = 1; i <= steps; i++) {
      name = order[i]; k = n[name]
      for (a = 1; a <= k; a++) v[a] = t[name, a]
      for (a = 1; a <= k; a++) for (b = a + 1; b <= k; b++) if (v[b] < v[a]) { x = v[a]; v[a] = v[b]; v[b] = x }
      printf "%-40s %10.2f %10.2f\n", name, (k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2), v[k]
    }
    printf "server cpu %.3f s per run, peak rss %d KiB\n", cpu / runs, rss
  }' "$out"
