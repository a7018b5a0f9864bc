#include "platform/hex.h"

namespace platform {
namespace {

int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string HexEncode(std::span<const std::uint8_t> b) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(b.size() * 2);
  for (std::uint8_t x : b) {
    s.push_back(kDigits[x >> 4]);
    s.push_back(kDigits[x & 0x0F]);
  }
  return s;
}

Result<std::vector<std::uint8_t>> HexDecode(std::string_view s) {
  if (s.size() % 2 != 0) return Fail(Errorf("hex: odd length {}", s.size()));
  std::vector<std::uint8_t> out(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const int v = Nibble(s[i]);
    if (v < 0) return Fail(Errorf("hex: invalid byte {:#04x} at {}", static_cast<unsigned char>(s[i]), i));
    out[i / 2] = static_cast<std::uint8_t>(i % 2 == 0 ? v << 4 : out[i / 2] | v);
  }
  return out;
}

}  // namespace platform
