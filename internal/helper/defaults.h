#pragma once
// What an accessory without a stored record reads as.
//
// Thread-safety: plain values; storedOr reads the map it is given, so the
// caller holds whatever guards that map.
#include <cstdint>
#include <map>
#include <utility>

#include "internal/helper/state.h"

namespace brivanta::helper {

// Level 1, off, 0 to 100, no unit.
[[nodiscard]] inline Number defaultNumber() { return Number{1, false, 0, 100, {}}; }
// Target 3 within 10 minutes.
[[nodiscard]] inline Counter defaultCounter() { return Counter{3, 600}; }

// The record stored for accessory n, or fallback when there is none.
template <typename T>
[[nodiscard]] T storedOr(const std::map<std::int64_t, T>& records, std::int64_t n, T fallback = T{}) {
  auto it = records.find(n);
  return it == records.end() ? std::move(fallback) : it->second;
}

}  // namespace brivanta::helper
