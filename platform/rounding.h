#pragma once
// Durations and ages as the messages and pages show them: whole seconds.
//
// Thread-safety: a pure function.
#include <chrono>

namespace platform {

// d rounded to the nearest whole second, halves away from zero: 1.5s gives
// 2s, 1.4999s gives 1s, -1.5s gives -2s.
[[nodiscard]] std::chrono::seconds RoundSecond(std::chrono::nanoseconds d);

}  // namespace platform
