/*
 * Checks Wi-Fi settings before they are handed over and builds the errors of that hand-over. The
 * two sentinels are recognised by identity, while AsError stores a copy of the struct in the error
 * so that callers can get both numbers back.
 */
#include "internal/reolink/ble.h"

#include <fmt/format.h>

namespace brivanta::reolink {

const platform::Error ErrNoBLECamera = platform::Error::Sentinel("reolink: no camera waiting to be set up over Bluetooth");
const platform::Error ErrBLESilent =
    platform::Error::Sentinel("reolink: the camera didn't answer over Bluetooth after taking the Wi-Fi");

std::string WiFiError::Error() const {
  return fmt::format("reolink: the camera couldn't join the Wi-Fi (code {}, result {})", Code, Result);
}

platform::Error WiFiError::AsError() const { return platform::Error::WithValue(Error(), *this); }

platform::Result<void> CheckBLEWiFi(const BLEWiFi& w) {
  // Lengths count bytes, and the first failing check decides the message.
  if (w.SSID.empty() || w.SSID.size() > 32) return platform::Fail(platform::Error("the Wi-Fi name needs 1 to 32 characters"));
  if (w.Password.size() > 64) return platform::Fail(platform::Error("that Wi-Fi password is too long for the camera"));
  // The length is tested first, so both indexes exist.
  if (w.Country.size() != 2 || w.Country[0] < 'A' || w.Country[0] > 'Z' || w.Country[1] < 'A' || w.Country[1] > 'Z') {
    return platform::Fail(platform::Error("the country is two capital letters, such as US"));
  }
  return {};
}

}  // namespace brivanta::reolink
