#include <cstdlib>

#include "internal/qr/symbol.h"

namespace brivanta::qr::detail {
namespace {

// Rules 1 and 3 along one line of modules, read through at(k).
template <typename At>
int LinePenalty(int n, At at) {
  int score = 0;
  // Rule 1: runs of five or more modules of one colour.
  int run = 1;
  for (int k = 1; k <= n; ++k) {
    if (k < n && at(k) == at(k - 1)) {
      ++run;
      continue;
    }
    if (run >= 5) score += 3 + (run - 5);
    run = 1;
  }
  // Rule 3: dark, light, dark, dark, dark, light, dark with four light modules
  // on at least one side; beyond the edge counts as light.
  auto light = [&](int k) { return k < 0 || k >= n || !at(k); };
  static constexpr bool kPattern[7] = {true, false, true, true, true, false, true};
  for (int k = 0; k + 7 <= n; ++k) {
    bool match = true;
    for (int m = 0; m < 7 && match; ++m) match = at(k + m) == kPattern[m];
    if (!match) continue;
    const bool before = light(k - 1) && light(k - 2) && light(k - 3) && light(k - 4);
    const bool after = light(k + 7) && light(k + 8) && light(k + 9) && light(k + 10);
    if (before || after) score += 40;
  }
  return score;
}

}  // namespace

int Penalty(const Symbol& s) {
  const int n = s.size;
  int score = 0;
  for (int i = 0; i < n; ++i) {
    score += LinePenalty(n, [&](int k) { return s.Dark(i, k); });
    score += LinePenalty(n, [&](int k) { return s.Dark(k, i); });
  }
  // Rule 2: 2 × 2 blocks of one colour, overlapping ones counted each.
  for (int i = 0; i + 1 < n; ++i) {
    for (int j = 0; j + 1 < n; ++j) {
      const bool c = s.Dark(i, j);
      if (s.Dark(i, j + 1) == c && s.Dark(i + 1, j) == c && s.Dark(i + 1, j + 1) == c) score += 3;
    }
  }
  // Rule 4: how far the share of dark modules is from half, in 5% steps.
  int dark = 0;
  for (auto d : s.dark) dark += d;
  const int total = n * n;
  score += 10 * (std::abs(2 * dark - total) * 10 / total);
  return score;
}

}  // namespace brivanta::qr::detail
