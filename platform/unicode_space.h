#pragma once
// White space as Unicode counts it (the White_Space property): the ASCII
// spaces tab, line feed, vertical tab, form feed, carriage return and space,
// and U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000.
//
// Thread-safety: pure functions.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Whether the code point cp is white space.
[[nodiscard]] bool IsUnicodeSpace(std::uint32_t cp);

// The length in bytes of the white-space character that starts at s[i], or 0
// when it is something else. A byte that starts no well-formed UTF-8
// character is no space.
// Requires: i < s.size().
[[nodiscard]] std::size_t UnicodeSpaceAt(std::string_view s, std::size_t i);

// s without the white space at either end; bytes that are no well-formed
// UTF-8 stay.
[[nodiscard]] std::string_view TrimUnicodeSpace(std::string_view s);

}  // namespace platform
