#include "platform/unicode_space.h"

#include "platform/strings.h"

namespace platform {

bool IsUnicodeSpace(std::uint32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::size_t UnicodeSpaceAt(std::string_view s, std::size_t i) {
  std::uint32_t cp = 0;
  const std::size_t n = DecodeUTF8(s, i, cp);
  return n > 0 && IsUnicodeSpace(cp) ? n : 0;
}

}  // namespace platform
