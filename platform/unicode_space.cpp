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

std::string_view TrimUnicodeSpace(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t n = UnicodeSpaceAt(s, i);
    if (n == 0) break;
    i += n;
  }
  // Walked forward, so a space's last byte is never taken for a character
  // of its own.
  std::size_t end = i;
  for (std::size_t j = i; j < s.size();) {
    const std::size_t n = UnicodeSpaceAt(s, j);
    if (n > 0) {
      j += n;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t len = DecodeUTF8(s, j, cp);
    j += len > 0 ? len : 1;
    end = j;
  }
  return s.substr(i, end - i);
}

}  // namespace platform
