/*
 * Converts between hex text and bytes for tests: FromHex takes digits of either case with spaces
 * between them, and ToHex writes lowercase without spaces.
 */
#pragma once
// Helpers shared by the package's tests.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tandrel::mdns::testing {

inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string clean;
  for (char c : hex) {
    if (c != ' ') clean.push_back(c);
  }
  // Two digits make one byte, high nibble first: "4F" gives 4 << 4 | 15 = 0x4f. An odd last digit
  // is dropped.
  for (std::size_t i = 0; i + 1 < clean.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nib(clean[i]) << 4 | nib(clean[i + 1])));
  }
  return out;
}

inline std::string ToHex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s.push_back(d[x >> 4]);
    s.push_back(d[x & 15]);
  }
  return s;
}

}  // namespace tandrel::mdns::testing
