/*
 * Paces the shared pass over the derived parts, and picks the newest known value among a source's
 * alternatives by asking the number and weather kinds for a time, a known flag and a value.
 */
#include "internal/helper/derive.h"

#include <tuple>

#include "internal/helper/numbers.h"
#include "internal/helper/weather_kind.h"

namespace brivanta::helper {

void derivedPass::TickLocked(Change& c, Time now) {
  if (now - at_ < std::chrono::seconds(10)) return;
  ForceLocked(c, now);
}

void derivedPass::ForceLocked(Change& c, Time now) {
  // Forced passes set the time too, so a tick 4 s after one is skipped, while one exactly 10 s
  // after runs.
  at_ = now;
  for (derivedPart* p : parts_) p->DeriveLocked(c, now);
}

std::pair<bool, double> sourceValues::ValueLocked(Change& c, const sourceAlts& alts, Time now) const {
  bool known = false;
  Time at{};
  double value = 0;
  for (const source& alt : alts) {
    std::tuple<Time, bool, double> one{Time{}, false, 0};
    if (alt.kind == "number") {
      one = numbers_.ValueLocked(c, alt.n, alt.div);
    } else if (alt.kind == "weather") {
      one = weather_.TempLocked(now);
    }
    // The helper itself reads nothing from the home.
    const auto [t, ok, v] = one;
    if (!ok) continue;
    // Among equally recent alternatives the first one wins.
    if (!known || t > at) {
      known = true;
      at = t;
      value = v;
    }
  }
  return {known, value};
}

}  // namespace brivanta::helper
