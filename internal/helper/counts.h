#pragma once
// Counts says how many helper accessories of each kind the node carries.
//
// Thread-safety: a plain value.
// Errors: CheckMore gives "-modes is 0 to 9" and the like for the first count
// out of its range.
#include <cstdint>

#include "platform/error.h"

namespace brivanta::helper {

struct Counts {
  std::int64_t Timers = 0;
  std::int64_t Alerts = 0;
  std::int64_t Dates = 0;
  std::int64_t Numbers = 0;
  std::int64_t Modes = 0;
  std::int64_t Counters = 0;
  std::int64_t Started = 0;
  std::int64_t Hooks = 0;
  std::int64_t Weather = 0;
  std::int64_t Compares = 0;
  std::int64_t Sensors = 0;

  // Checks the eight further kinds (all but timers, alerts and dates).
  [[nodiscard]] platform::Result<void> CheckMore() const;

  bool operator==(const Counts&) const = default;
};

}  // namespace brivanta::helper
