#pragma once
// oneLine squeezes an error or crash text onto one short line for the web
// page: every run of white space (line breaks and Unicode spaces included)
// becomes one blank, white space at either end goes, and a result longer than
// 300 bytes keeps at most its first 300 bytes, never cut inside a UTF-8
// character, followed by "…".
//
// Thread-safety: a pure function.
#include <cstddef>
#include <string>
#include <string_view>

namespace brivanta::health {

inline constexpr std::size_t kOneLineMax = 300;

[[nodiscard]] std::string oneLine(std::string_view s);

}  // namespace brivanta::health
