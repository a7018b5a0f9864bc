/*
 * Walks a table of flag, value and highest allowed count, both ends included, and stops at the
 * first misfit: 0 hooks pass, while 50 give "-hooks is 0 to 49".
 */
#include "internal/helper/counts.h"

namespace brivanta::helper {

platform::Result<void> Counts::CheckMore() const {
  struct Bound {
    const char* flag;
    std::int64_t value;
    std::int64_t max;
  };
  // The 24 for counters is repeated in CounterKind::Manifest; change both together.
  const Bound bounds[] = {
      {"-numbers", Numbers, 49}, {"-modes", Modes, 9},   {"-counters", Counters, 24}, {"-started", Started, 1},
      {"-hooks", Hooks, 49},     {"-weather", Weather, 1}, {"-compares", Compares, 49}, {"-sensors", Sensors, 49},
  };
  for (const Bound& b : bounds) {
    if (b.value < 0 || b.value > b.max) return platform::Fail(platform::Errorf("{} is 0 to {}", b.flag, b.max));
  }
  return {};
}

}  // namespace brivanta::helper
