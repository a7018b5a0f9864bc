/*
 * Turns version texts into three numbers and compares them. Parse trims the text, cuts it at its
 * dots and hands each piece to Number; Newer parses both sides and compares only when both
 * succeed.
 */
#include "internal/update/version.h"

#include <array>
#include <limits>

namespace brivanta::update {

namespace {

bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::optional<std::uint64_t> Number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since the sum would wrap: with v at 1844674407370955161 a digit 5
    // still fits (18446744073709551615), while 6 is refused.
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<Version> Parse(std::string_view text) {
  while (!text.empty() && Space(text.front())) text.remove_prefix(1);
  while (!text.empty() && Space(text.back())) text.remove_suffix(1);
  std::array<std::uint64_t, 3> parts{};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto n = Number(text.substr(0, dot));
    if (!n) return std::nullopt;
    parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return Version{parts[0], parts[1], parts[2]};
}

bool Newer(std::string_view current, std::string_view latest) {
  const auto c = Parse(current);
  const auto l = Parse(latest);
  return c && l && *l > *c;
}

}  // namespace brivanta::update
