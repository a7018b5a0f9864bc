#pragma once
// The settings of handing a camera its Wi-Fi over Bluetooth, their check, and
// the errors such a hand-over reports. The sender itself is a platform
// facility this machine lacks: BLESender is its shape, so callers and tests
// can give one.
//
// Thread-safety: values and pure functions.
// Errors: CheckBLEWiFi gives whole sentences for the user; a sender gives
// ErrNoBLECamera, ErrBLESilent (probably joined), a WiFiError
// (platform::As<WiFiError>) or the context's error.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::reolink {

struct BLEWiFi {
  std::string SSID;
  std::string Password;
  std::string Country;  // two capital letters, such as US
  int MTU = 0;
  std::chrono::steady_clock::duration HandshakeWait{};
  std::chrono::steady_clock::duration ReplyWait{};
  std::function<void(std::string_view)> Trace = nullptr;
};

// The camera took the Wi-Fi and reported that it could not join it.
struct WiFiError {
  int Code = 0;
  int Result = 0;
  [[nodiscard]] std::string Error() const;
  // As an error value that callers recognise with platform::As<WiFiError>.
  [[nodiscard]] platform::Error AsError() const;
};

extern const platform::Error ErrNoBLECamera;  // "reolink: no camera waiting to be set up over Bluetooth"
extern const platform::Error ErrBLESilent;    // "reolink: the camera didn't answer over Bluetooth after taking the Wi-Fi"

[[nodiscard]] platform::Result<void> CheckBLEWiFi(const BLEWiFi& w);

// Hands the Wi-Fi to the camera with this UID waiting in its setup mode;
// none once it joined.
using BLESender = std::function<platform::Result<void>(const platform::Context&, std::string_view uid, const BLEWiFi&)>;

}  // namespace brivanta::reolink
