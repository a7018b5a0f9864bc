#pragma once
// What the driver knows of a Dyson fan besides the connection: the supported
// products, the sticker's Wi-Fi name and the MQTT password made from its
// Wi-Fi password, the fan's last state and sensor readings with how each of
// its messages changes them, the air-quality level for Home, the fan-speed
// codes and the JSON requests sent to the fan.
//
//   State s; s.Apply(payload);           // a CURRENT-STATE, STATE-CHANGE or sensor message
//   int level = s.Sensor.Quality();      // 0 (no reading) to 5 (poor)
//
// Thread-safety: none of its own; the purifier's lock guards a State.
// Errors: Apply fails only on bytes that are not a JSON object, with
// "dyson: status: <cause>".
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <nlohmann/json_fwd.hpp>

#include "internal/drivers/dyson/mqtt.h"
#include "platform/error.h"

namespace brivanta::drivers::dyson {

// Product type code to model name.
[[nodiscard]] const std::map<std::string, std::string, std::less<>>& productNames();
// The model name of a product code, "Pure Cool" for one not in the table.
[[nodiscard]] std::string modelName(std::string_view product);
// The Link models, whose power goes through the fan mode and which report
// no densities.
[[nodiscard]] bool isLinkModel(std::string_view product);

// The MQTT password of a sticker's Wi-Fi password: the base64 SHA-512 of
// the trimmed text, or the text itself when it already is such a hash.
[[nodiscard]] std::string HashPassword(std::string_view wifiPassword);

struct Sticker {
  std::string Serial, Product;
  bool OK = false;
};
// Reads a sticker's Wi-Fi name, DYSON-<serial>-<product>.
[[nodiscard]] Sticker ParseSSID(std::string_view ssid);

struct Sensors {
  double Celsius = 0;
  bool TempOK = false;
  double Humidity = 0;
  bool HumOK = false;
  std::int64_t PM25 = 0, PM10 = 0, VOC = 0, NO2 = 0, Dust = 0, LinkVOC = 0;
  bool QualityOK = false;

  // The HomeKit air-quality level: 0 without a reading, else the worst of
  // the six numbers' levels, 1 excellent to 5 poor.
  [[nodiscard]] int Quality() const;
};

struct State {
  bool Power = false, Auto = false, Swing = false;
  int Speed = 0;  // 1 to 10; 0 until reported
  bool Known = false;
  Sensors Sensor;

  // Applies one message from the fan.
  [[nodiscard]] platform::Result<void> Apply(std::span<const std::uint8_t> message);
};

// The text of a raw value: a text, or the second of a list of two texts.
[[nodiscard]] std::optional<std::string> value(const nlohmann::json& raw);

// One request to the fan; data (settings to change) only with STATE-SET.
[[nodiscard]] Bytes request(std::string_view kind, const std::map<std::string, std::string>* data,
                            std::chrono::system_clock::time_point t);

inline constexpr std::string_view kRequestState = "REQUEST-CURRENT-STATE";
inline constexpr std::string_view kRequestSensors = "REQUEST-PRODUCT-ENVIRONMENT-CURRENT-SENSOR-DATA";
inline constexpr std::string_view kStateSet = "STATE-SET";

// The fan-speed code of a rotation speed in percent: "0001" to "0010".
[[nodiscard]] std::string SpeedCode(double percent);

}  // namespace brivanta::drivers::dyson
