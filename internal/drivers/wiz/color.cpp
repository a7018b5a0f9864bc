#include "internal/drivers/wiz/color.h"

#include <algorithm>
#include <cmath>

namespace brivanta::drivers::wiz {

namespace {

double limited(double v, double lo, double hi) { return std::isnan(v) ? 0 : std::clamp(v, lo, hi); }

std::int64_t invert(std::int64_t v) { return static_cast<std::int64_t>(std::round(1e6 / static_cast<double>(v))); }

}  // namespace

std::int64_t Kelvin(std::int64_t mireds) {
  return std::clamp(invert(std::clamp(mireds, kMinMireds, kMaxMireds)), kMinKelvin, kMaxKelvin);
}

std::int64_t Mireds(std::int64_t kelvin) {
  return std::clamp(invert(std::clamp(kelvin, kMinKelvin, kMaxKelvin)), kMinMireds, kMaxMireds);
}

Color RGB(double hue, double saturation) {
  const double h = std::fmod(limited(hue, 0, 360), 360.0) / 60;
  const double s = limited(saturation, 0, 100) / 100;
  const double f = h - std::floor(h);
  const double p = 1 - s, q = 1 - f * s, t = 1 - (1 - f) * s;
  double r = 1, g = 1, b = 1;
  switch (static_cast<int>(h)) {
    case 0: r = 1, g = t, b = p; break;
    case 1: r = q, g = 1, b = p; break;
    case 2: r = p, g = 1, b = t; break;
    case 3: r = p, g = q, b = 1; break;
    case 4: r = t, g = p, b = 1; break;
    default: r = 1, g = p, b = q; break;
  }
  auto channel = [](double v) { return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::round(v * 255)), 0, 255); };
  return Color{channel(r), channel(g), channel(b)};
}

HS HueSat(std::int64_t red, std::int64_t green, std::int64_t blue) {
  const double r = static_cast<double>(std::clamp<std::int64_t>(red, 0, 255)) / 255;
  const double g = static_cast<double>(std::clamp<std::int64_t>(green, 0, 255)) / 255;
  const double b = static_cast<double>(std::clamp<std::int64_t>(blue, 0, 255)) / 255;
  const double max = std::max({r, g, b}), min = std::min({r, g, b});
  if (max == 0) return {};
  const double sat = (max - min) / max * 100;
  double hue = 0;
  if (max != min) {
    const double d = max - min;
    if (r == max) {
      hue = 60 * std::fmod((g - b) / d, 6.0);
    } else if (g == max) {
      hue = 60 * (2 + (b - r) / d);
    } else {
      hue = 60 * (4 + (r - g) / d);
    }
    if (hue < 0) hue += 360;
  }
  return HS{limited(hue, 0, 360), limited(sat, 0, 100)};
}

}  // namespace brivanta::drivers::wiz
