#include "internal/climate/info.h"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

namespace brivanta::climate {

namespace {

// One decimal number at the start of s, with an optional sign; moves s past it.
bool readNumber(std::string_view& s, std::int64_t& v) {
  std::size_t skip = !s.empty() && s[0] == '+' ? 1 : 0;
  if (skip == 1 && (s.size() < 2 || s[1] == '-')) return false;
  const auto [end, ec] = std::from_chars(s.data() + skip, s.data() + s.size(), v);
  if (ec != std::errc()) return false;
  s.remove_prefix(static_cast<std::size_t>(end - s.data()));
  return true;
}

}  // namespace

std::string firmware(std::string_view text) {
  std::int64_t n[3] = {0, 0, 0};
  int got = 0;
  std::string_view s = text;
  while (got < 3) {
    if (got > 0) {
      if (s.empty() || s[0] != '.') break;
      s.remove_prefix(1);
    }
    if (!readNumber(s, n[got])) break;
    ++got;
  }
  if (got == 3) return fmt::format("{}.{}.{}", n[0], n[1], n[2]);
  if (got == 2) return fmt::format("{}.{}.0", n[0], n[1]);
  return "1.0.0";
}

}  // namespace brivanta::climate
