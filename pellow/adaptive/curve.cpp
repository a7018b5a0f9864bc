/*
 * Gives the colour value of a schedule at one moment by walking neighbouring pairs of points,
 * keeping in offset the time at which the previous hold ended. The first pair whose hold or move
 * covers the elapsed time decides: its value is held or interpolated, then shifted by the clamped
 * brightness.
 */
#include <algorithm>
#include <limits>

#include "pellow/adaptive/format.h"

namespace pellow::adaptive {

namespace {

// Sums of wire durations can pass what 64-bit nanoseconds hold; they stop at
// the largest value instead of wrapping.
Duration add(Duration a, Duration b) {
  if (b.count() > 0 && a.count() > std::numeric_limits<Duration::rep>::max() - b.count()) return Duration::max();
  return a + b;
}

}  // namespace

std::optional<double> Schedule::At(Duration elapsed, double brightness) const {
  Duration offset{0};
  for (std::size_t i = 0; i + 1 < Curve.size(); ++i) {
    const Entry& p = Curve[i];
    const Entry& q = Curve[i + 1];
    const Duration reach = add(offset, p.Transition);
    if (elapsed < reach) return std::nullopt;
    // The end of a move still belongs to this pair, so an instant shared by two pairs goes to the
    // earlier one.
    if (elapsed > add(add(reach, p.Hold), q.Transition)) {
      offset = add(reach, p.Hold);
      continue;
    }
    const Duration d = elapsed - reach;
    double m = p.Mired;
    double f = p.Factor;
    if (p.Hold.count() == 0 || d > p.Hold) {
      // With no hold and no move time there is nothing to divide by, and the next point's value
      // applies.
      const double frac = q.Transition.count() > 0
                              ? static_cast<double>((d - p.Hold).count()) / static_cast<double>(q.Transition.count())
                              : 1.0;
      m = p.Mired + (q.Mired - p.Mired) * frac;
      f = p.Factor + (q.Factor - p.Factor) * frac;
    }
    const double b =
        std::min(std::max(brightness, static_cast<double>(MinBrightness)), static_cast<double>(MaxBrightness));
    return b * f + m;
  }
  return std::nullopt;
}

}  // namespace pellow::adaptive
