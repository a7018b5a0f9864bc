#pragma once
// What the add flows of the Dyson driver check before a fan is saved: the
// address as typed, and the saved entry made from the sticker's Wi-Fi name
// and password. Nothing here contacts the fan.
//
//   auto a = dyson::FromSticker("DYSON-NN2-EU-HEA0000A-438", "pw", "10.0.0.5", "");
//
// Thread-safety: pure functions.
// Errors: FromSticker's three messages, in the order Wi-Fi name, address,
// password; checkHost "type the fan's IP address" and "%q isn't an IP
// address".
#include <string>
#include <string_view>

#include "platform/error.h"

namespace brivanta::drivers::dyson {

// An IP address in canonical form, or a host name kept as typed.
[[nodiscard]] platform::Result<std::string> checkHost(std::string_view typed);

// One saved fan.
struct Account {
  std::string ID;        // the serial, upper case
  std::string Product;   // the product type code
  std::string Host;      // as checkHost gave it
  std::string Password;  // the MQTT password hash, never the Wi-Fi password
  std::string Name;      // the name in Home; may be empty

  // The name, else "Dyson " and the model name.
  [[nodiscard]] std::string Label() const;
};

[[nodiscard]] platform::Result<Account> FromSticker(std::string_view ssid, std::string_view wifiPassword,
                                                    std::string_view host, std::string_view name);

}  // namespace brivanta::drivers::dyson
