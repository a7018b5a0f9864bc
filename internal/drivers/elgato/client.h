#pragma once
// An Elgato light's HTTP interface on port 9123 of the home network: its
// description ("/elgato/accessory-info"), the state of its lights
// ("/elgato/lights") and a change of one light (a PUT to the same path);
// the saved entry of a device (Config) and how a probe makes it.
//
//   elgato::Client c{.Host = "192.168.1.30"};
//   auto info = c.AccessoryInfo(ctx);     // probing, when a light is added
//   auto st = c.Lights(ctx);              // a poll
//   auto ok = c.Set(ctx, 1, {{"on", 1}}); // the second light on
//
// Every request has 5 s, reads at most 1 MiB of the answer and decodes it
// with Go's rules: unknown members ignored, a missing member leaves its zero
// value, a member of the wrong kind fails the whole answer.
//
// Thread-safety: a Client is a plain value; its calls may run on several
// tasks at once (the HTTP client allows it).
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: "elgato: no address", the HTTP client's transport errors
// unchanged, "elgato: <method> <path>: <status>" for a status other than
// 200, "elgato: <path> isn't Elgato's JSON: <cause>", and "elgato: no such
// light" for a negative light index.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::elgato {

// The port every Elgato light serves its interface on.
inline constexpr int kPort = 9123;

// The device's description.
struct Info {
  std::string ProductName;            // "productName"
  std::int64_t HardwareBoardType = 0; // "hardwareBoardType": read, not used
  std::string FirmwareVersion;        // "firmwareVersion"
  std::string SerialNumber;           // "serialNumber"
  std::string DisplayName;            // "displayName"
  std::vector<std::string> Features;  // "features": read, not used
};

// One light's state. The temperature is on the light's own scale, 143 to
// 344, which Home takes as mireds unchanged.
struct Light {
  std::int64_t On = 0;                 // "on": 0 off, 1 on
  std::int64_t Brightness = 0;         // "brightness": percent
  std::optional<std::int64_t> Temperature;  // "temperature"
  std::optional<double> Hue;           // "hue": degrees
  std::optional<double> Saturation;    // "saturation": percent
};

// The state of all the device's lights.
struct Lights {
  std::int64_t NumberOfLights = 0;  // "numberOfLights"
  std::vector<Light> List;          // "lights"
};

// The answers as the client decodes them, for tests of every cut answer.
[[nodiscard]] platform::Result<Info> decodeInfo(std::string_view body);
[[nodiscard]] platform::Result<Lights> decodeLights(std::string_view body);

// One saved device, an entry of the "elgato" list in accounts.json.
struct Config {
  std::string ID;        // "id": the serial number; the accessory keys are made from it
  std::string Name;      // "name", left out when empty: the name shown in Home
  std::string IP;        // "ip"
  std::string Model;     // "model", left out when empty: the product name
  std::string Firmware;  // "firmware", left out when empty
  std::int64_t Lights = 0;  // "lights", left out when 0: how many lights; 0 counts as 1
  bool Color = false;    // "color", left out when false: the lights take hue and saturation

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// The entry of the device at ip that described itself with info: the
// trimmed serial number as the ID, the display name (else the product name),
// the product name as the model, the firmware version, colour when the
// product name holds "strip" in any case; Lights stays 0.
[[nodiscard]] Config FromInfo(const std::string& ip, const Info& info);

struct Client {
  std::string Host;  // the device's IP address, without port
  // The HTTP client requests go through; null: the package's own.
  const platform::http::Client* HTTP = nullptr;

  // One request to port 9123 of Host, with a JSON body when body is not
  // empty; the answer's body once its status is 200.
  [[nodiscard]] platform::Result<std::string> Do(const platform::Context& ctx, std::string_view method,
                                                 std::string_view path, std::string_view body = {}) const;
  [[nodiscard]] platform::Result<Info> AccessoryInfo(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<elgato::Lights> Lights(const platform::Context& ctx) const;
  // Changes light index (from 0) to members: the body lists index + 1
  // lights, all empty but the last.
  [[nodiscard]] platform::Result<void> Set(const platform::Context& ctx, int index,
                                           const platform::json::OrderedJson& members) const;
};

}  // namespace brivanta::drivers::elgato
