#pragma once
// Case mapping over the whole Unicode range, for keys and sort order.
//
// Thread-safety: the functions keep no state.
#include <string>
#include <string_view>

namespace brivanta::discover {

// s with every code point mapped to upper (lower) case; bytes that are not
// UTF-8 become U+FFFD.
[[nodiscard]] std::string upper(std::string_view s);
[[nodiscard]] std::string lower(std::string_view s);

// Whether a and b are equal without regard to case.
[[nodiscard]] bool sameFold(std::string_view a, std::string_view b);

// The number of code points of UTF-8 text (a byte that is not UTF-8 counts
// as one).
[[nodiscard]] std::size_t runeCount(std::string_view s);
// The first n code points of s.
[[nodiscard]] std::string_view firstRunes(std::string_view s, std::size_t n);

}  // namespace brivanta::discover
