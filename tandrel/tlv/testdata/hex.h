#pragma once
// Hex helpers for the Matter tests: byte strings written as hex, blanks allowed.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace tandrel::testing {

// Hex digits to bytes; blanks are skipped. A bad digit is a mistake in the
// test itself and throws.
inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int hi = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else throw std::invalid_argument(fmt::format("bad hex digit {}", c));
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) throw std::invalid_argument("odd number of hex digits");
  return out;
}

// Bytes to lower-case hex separated by blanks, for readable failures.
template <typename Bytes>
std::string ToHex(const Bytes& b) {
  std::string out;
  for (std::uint8_t x : b) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{:02x}", x);
  }
  return out;
}

}  // namespace tandrel::testing
