#include "internal/onboard/wifi.h"

#include <cctype>
#include <cstdint>

#include "platform/strings.h"

namespace brivanta::onboard {

namespace {

platform::Result<void> fail(const char* sentence) { return platform::Fail(platform::Error(sentence)); }

}  // namespace

platform::Result<void> WiFi::Check() const {
  if (platform::TrimSpace(SSID).empty()) return fail("enter your Wi-Fi's name");
  if (SSID.size() > 32) return fail("that Wi-Fi name is too long: a name has at most 32 letters");
  if (!platform::ValidUTF8(SSID) || !platform::ValidUTF8(Password)) {
    return fail("the Wi-Fi name or password has characters that can't be sent");
  }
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
