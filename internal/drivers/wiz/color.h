#pragma once
// Home's colour values as WiZ devices take them and back: colour
// temperature in mireds (153 to 454) against the devices' kelvin (2200 to
// 6500), and hue and saturation against red, green and blue at full value.
//
//   auto k = Kelvin(370);            // 2703
//   auto c = RGB(120, 100);          // {0, 255, 0}
//
// Thread-safety: pure functions.
#include <cstdint>

namespace brivanta::drivers::wiz {

inline constexpr std::int64_t kMinMireds = 153, kMaxMireds = 454;
inline constexpr std::int64_t kMinKelvin = 2200, kMaxKelvin = 6500;

// Mireds limited to 153 … 454, inverted and rounded, limited to 2200 … 6500.
[[nodiscard]] std::int64_t Kelvin(std::int64_t mireds);
// Kelvin limited to 2200 … 6500, inverted and rounded, limited to 153 … 454.
[[nodiscard]] std::int64_t Mireds(std::int64_t kelvin);

struct Color {
  std::int64_t R = 0, G = 0, B = 0;
  friend bool operator==(const Color&, const Color&) = default;
};
struct HS {
  double Hue = 0, Sat = 0;  // degrees 0 … 360, percent 0 … 100, not rounded
  friend bool operator==(const HS&, const HS&) = default;
};

// The colour at full value of hue (degrees, limited to 0 … 360, 360 being 0)
// and saturation (percent, limited to 0 … 100); NaN counts as 0.
[[nodiscard]] Color RGB(double hue, double saturation);
// Hue and saturation of red, green and blue (each limited to 0 … 255);
// black and greys have hue 0, black saturation 0.
[[nodiscard]] HS HueSat(std::int64_t r, std::int64_t g, std::int64_t b);

}  // namespace brivanta::drivers::wiz
