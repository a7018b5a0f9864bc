#pragma once
// A Hatch device's shadow document: reported fragments merged into one
// document, the document read into State, a change wrapped for publishing,
// and the device's 16-bit colour and level scale against Home's hue,
// saturation and percentages.
//
//   hatch::Merge(doc, fragment["state"]["reported"]);
//   auto st = hatch::Decode(doc);
//   bytes = hatch::Desired({{"isPowered", true}});
//
// Thread-safety: pure functions.
// Errors: Decode gives "hatch: shadow: \"<key>\" isn't <what>" for a member
// of the wrong kind.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace brivanta::drivers::hatch {

struct Color {
  std::int64_t R = 0, G = 0, B = 0;  // "r" "g" "b": 0..65535
  std::int64_t I = 0;                // "i": intensity 0..65535
  bool Rainbow = false;              // "R"
  bool White = false;                // "W"
};
struct Audio {
  std::int64_t T = 0;  // "t": the track; 0 is none
  std::int64_t V = 0;  // "v": volume 0..65535
};
struct Current {
  std::string Playing;  // "playing": "none" when nothing runs
  std::int64_t Step = 0;
  std::int64_t SrID = 0;  // "srId"
  bool Paused = false;
};
struct ShadowInfo {
  std::string F;       // "f"
  std::int64_t B = 0;  // "b"
};
struct State {
  bool IsPowered = false;
  Color C;
  Audio A;
  hatch::Current Current;
  ShadowInfo DeviceInfo;  // "deviceInfo"

  // The light's brightness in percent: 0 without a colour, rainbow or white.
  [[nodiscard]] int Brightness() const;
};

// Home's percentage on the device's scale, and back.
[[nodiscard]] std::int64_t toDevice(double percent);
[[nodiscard]] int toPercent(std::int64_t value);

// Merges fragment into dst member by member; objects merge, anything else
// (lists included) replaces.
void Merge(nlohmann::json& dst, const nlohmann::json& fragment);
[[nodiscard]] platform::Result<State> Decode(const nlohmann::json& doc);
// {"state":{"desired":change}} as bytes.
[[nodiscard]] std::vector<std::uint8_t> Desired(const nlohmann::json& change);

[[nodiscard]] std::tuple<std::int64_t, std::int64_t, std::int64_t> HSVToRGB(double hue, double saturation);
[[nodiscard]] std::pair<int, int> RGBToHS(std::int64_t r, std::int64_t g, std::int64_t b);

}  // namespace brivanta::drivers::hatch
