#include "internal/drivers/wled/color.h"

#include <algorithm>
#include <cmath>

#include "internal/lights/color.h"

namespace brivanta::drivers::wled {

// The sRGB conversions are the lights package's; what WLED adds is its
// limits (a negative hue is 0, saturation within 0 to 100) and whole
// channels and degrees, rounded with halves away from zero.

RGB HSVToRGB(double hue, double saturation) {
  const double h = hue < 0 || std::isnan(hue) ? 0 : hue;
  const double s = std::clamp(std::isnan(saturation) ? 0 : saturation, 0.0, 100.0) / 100;
  const lights::RGB c = lights::internal::hsvToRGB(h, s, 1);
  auto channel = [](double v) { return static_cast<std::int64_t>(std::round(v * 255)); };
  return {channel(c.r), channel(c.g), channel(c.b)};
}

std::pair<double, double> RGBToHS(const RGB& c) {
  const lights::HS hs = lights::internal::rgbToHS(static_cast<double>(c.R) / 255, static_cast<double>(c.G) / 255,
                                                  static_cast<double>(c.B) / 255);
  return {std::min(std::round(hs.Hue), 360.0), std::min(std::round(hs.Sat), 100.0)};
}

}  // namespace brivanta::drivers::wled
