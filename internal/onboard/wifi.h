#pragma once
// The check of a Wi-Fi name and password typed by the user before they are
// handed to a camera.
//
// Thread-safety: values and pure functions.
// Errors: Check gives a whole sentence meant for the user.
#include <string>

#include "platform/error.h"

namespace brivanta::onboard {

struct WiFi {
  std::string SSID;
  std::string Password;

  // None, or the first rule the name or password breaks.
  [[nodiscard]] platform::Result<void> Check() const;
};

}  // namespace brivanta::onboard
