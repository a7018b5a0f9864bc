#pragma once
// Reads a duration text as configuration files write them: decimal numbers,
// each with an optional fraction and a unit (ns, us, µs, ms, s, m, h), with
// an optional sign in front ("25s", "1h30m", "1.5h", "-250ms"); "0" alone is
// zero. The form FormatDuration (strings.h) writes reads back exactly.
//
// Thread-safety: a pure function.
// Errors: `time: invalid duration "x"`, `time: missing unit in duration "1"`,
// `time: unknown unit "d" in duration "1d"`; a value past about 292 years is
// invalid.
#include <chrono>
#include <string_view>

#include "platform/error.h"

namespace platform {

[[nodiscard]] Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace platform
