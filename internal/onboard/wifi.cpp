#include "internal/onboard/wifi.h"

#include <cctype>
#include <cstdint>

#include "platform/strings.h"

namespace brivanta::onboard {

namespace {

bool validUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp, min;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      n = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      n = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      n = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

platform::Result<void> fail(const char* sentence) { return platform::Fail(platform::Error(sentence)); }

}  // namespace

platform::Result<void> WiFi::Check() const {
  if (platform::TrimSpace(SSID).empty()) return fail("enter your Wi-Fi's name");
  if (SSID.size() > 32) return fail("that Wi-Fi name is too long: a name has at most 32 letters");
  if (!validUTF8(SSID) || !validUTF8(Password)) return fail("the Wi-Fi name or password has characters that can't be sent");
  const std::size_t n = Password.size();
  if (n == 0 || (n >= 8 && n <= 63)) return {};
  if (n == 64) {
    for (const char c : Password) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) {
        return fail("a 64-character Wi-Fi key must contain only hexadecimal digits");
      }
    }
    return {};
  }
  return fail("a Wi-Fi password has 8 to 63 letters; check it and try again");
}

}  // namespace brivanta::onboard
