#pragma once
// What an accessory without a stored record reads as.
//
// Thread-safety: plain values.
#include "internal/helper/state.h"

namespace brivanta::helper {

// Level 1, off, 0 to 100, no unit.
[[nodiscard]] inline Number defaultNumber() { return Number{1, false, 0, 100, {}}; }
// Target 3 within 10 minutes.
[[nodiscard]] inline Counter defaultCounter() { return Counter{3, 600}; }

}  // namespace brivanta::helper
