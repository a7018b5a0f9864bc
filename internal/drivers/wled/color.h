#pragma once
// Colour conversions between Home's hue and saturation and a WLED segment's
// red, green and blue. Home sends no value (brightness is the controller's
// master brightness), so a colour written to the controller is always at
// full value, and a colour read back gives only its hue and saturation.
//
// Thread-safety: pure functions.
#include <cstdint>
#include <utility>

namespace brivanta::drivers::wled {

// One colour, each channel 0 to 255.
struct RGB {
  std::int64_t R = 0, G = 0, B = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};

// Hue in degrees (a negative hue counts as 0; 360 is 0 again) and saturation
// in percent (clamped to 0 to 100), at full value, as red, green and blue,
// each rounded with halves away from zero.
[[nodiscard]] RGB HSVToRGB(double hue, double saturation);

// The hue in degrees (0 to 360) and saturation in percent (0 to 100) of a
// colour, each rounded with halves away from zero; black and greys give 0
// and 0. Of equal largest channels, red wins over green, green over blue.
[[nodiscard]] std::pair<double, double> RGBToHS(const RGB& c);

}  // namespace brivanta::drivers::wled
