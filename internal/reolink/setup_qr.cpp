// The text a camera in its setup mode reads the Wi-Fi from, held up to its
// lens as a QR code.
#include <algorithm>

#include "internal/reolink/setup.h"
#include "platform/strings.h"

namespace brivanta::reolink {

namespace {

// The longest name and password the camera reads from a code: a name
// shorter than 32 bytes, a password of at most 64.
constexpr std::size_t kQRMaxSSID = 31;
constexpr std::size_t kQRMaxPassword = 64;

bool qrPlainASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 32 && c <= 126;
  });
}

}  // namespace

platform::Result<std::string> WiFiQR(std::string_view ssid, std::string_view password, std::string_view n) {
  // The text is markup: these would end its fields early.
  if (ssid.find_first_of("<>&") != std::string_view::npos || password.find_first_of("<>&") != std::string_view::npos) {
    return platform::Fail(
        platform::Error("a Reolink camera can't read a Wi-Fi name or password with < > or & in it from a code"));
  }
  if (!qrPlainASCII(ssid) || !qrPlainASCII(password)) {
    return platform::Fail(platform::Error(
        "a Reolink camera can only read plain letters, numbers and symbols from a code, not accents or emoji"));
  }
  if (ssid.size() > kQRMaxSSID || password.size() > kQRMaxPassword) {
    return platform::Fail(
        platform::Error("that Wi-Fi name or password is too long for a Reolink camera to read from a code"));
  }
  const std::string number = platform::TrimSpace(n);
  std::string numberPart;
  if (!number.empty()) {
    if (number.size() != 4 || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return platform::Fail(platform::Error("the camera's number is the 4 digits printed under the code on the camera"));
    }
    numberPart = "<C>" + number + "</C>";
  }
  return "<QR><S>" + std::string(ssid) + "</S><P>" + std::string(password) + "</P>" + numberPart + "</QR>";
}

}  // namespace brivanta::reolink
