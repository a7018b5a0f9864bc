#include "tandrel/cluster/color.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tandrel::cluster {
namespace {

double srgbDecode(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double srgbEncode(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055; }

// degrees mod 360 in 0..360.
double wrap360(double degrees) {
  double h = std::fmod(degrees, 360);
  if (h < 0) h += 360;
  return h;
}

std::uint8_t sat254(double percent) { return static_cast<std::uint8_t>(std::round(254 * std::clamp(percent, 0.0, 100.0) / 100)); }

}  // namespace

std::uint16_t hue16(double degrees) {
  const auto steps = static_cast<std::int64_t>(std::round(wrap360(degrees) * 65536 / 360));
  return static_cast<std::uint16_t>(steps % 65536);
}

std::uint16_t xy16(double coordinate) {
  return static_cast<std::uint16_t>(std::clamp(std::round(coordinate * 65536), 0.0, 65279.0));
}

RGB hsvRGB(double degrees, double saturation) {
  const double h = wrap360(degrees) / 60;
  const double c = std::clamp(saturation, 0.0, 1.0);
  const double x = c * (1 - std::fabs(std::fmod(h, 2) - 1));
  RGB out;
  if (h < 1) {
    out = {c, x, 0};
  } else if (h < 2) {
    out = {x, c, 0};
  } else if (h < 3) {
    out = {0, c, x};
  } else if (h < 4) {
    out = {0, x, c};
  } else if (h < 5) {
    out = {x, 0, c};
  } else {
    out = {c, 0, x};
  }
  const double m = 1 - c;
  return {out.R + m, out.G + m, out.B + m};
}

std::pair<double, double> rgbHSV(double r, double g, double b) {
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  if (max <= 0 || max - min <= 0) return {0, 0};
  const double d = max - min;
  double hue;
  if (r == max) {
    hue = 60 * std::fmod((g - b) / d, 6);
  } else if (g == max) {
    hue = 60 * ((b - r) / d + 2);
  } else {
    hue = 60 * ((r - g) / d + 4);
  }
  if (hue < 0) hue += 360;
  return {hue, d / max};
}

std::pair<double, double> HueSatToXY(double degrees, double saturation) {
  const RGB c = hsvRGB(degrees, saturation);
  const double r = srgbDecode(c.R), g = srgbDecode(c.G), b = srgbDecode(c.B);
  const double x = 0.4124 * r + 0.3576 * g + 0.1805 * b;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = 0.0193 * r + 0.1192 * g + 0.9505 * b;
  const double s = x + y + z;
  if (s <= 0) return HueSatToXY(0, 0);
  return {x / s, y / s};
}

std::pair<double, double> XYToHueSat(double x, double y) {
  y = std::max(y, 0.000001);
  const double X = x / y, Y = 1, Z = (1 - x - y) / y;
  double r = std::max(0.0, 3.2406255 * X - 1.537208 * Y - 0.4986286 * Z);
  double g = std::max(0.0, -0.9689307 * X + 1.8757561 * Y + 0.0415175 * Z);
  double b = std::max(0.0, 0.0557101 * X - 0.2040211 * Y + 1.0569959 * Z);
  const double w = std::max({r, g, b});
  if (!(w > 0) || std::isinf(w)) return {0, 0};
  return rgbHSV(srgbEncode(r / w), srgbEncode(g / w), srgbEncode(b / w));
}

std::pair<double, double> MiredsToXY(double mireds) {
  return KelvinToXY(mireds <= 0 ? 25000 : 1000000 / mireds);
}

std::pair<double, double> KelvinToXY(double t) {
  t = std::min(std::max(t, 1667.0), 25000.0);
  const double t2 = t * t, t3 = t2 * t;
  const double x = t <= 4000 ? -2.661239e8 / t3 - 234358.9 / t2 + 877.6956 / t + 0.17991
                             : -3.0258469e9 / t3 + 2107037.9 / t2 + 222.6347 / t + 0.24039;
  const double x2 = x * x, x3 = x2 * x;
  double y;
  if (t <= 2222) {
    y = -1.1063814 * x3 - 1.3481102 * x2 + 2.18555832 * x - 0.20219683;
  } else if (t <= 4000) {
    y = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * x - 0.16748867;
  } else {
    y = 3.081758 * x3 - 5.8733867 * x2 + 3.75112997 * x - 0.37001483;
  }
  return {x, y};
}

double XYToMireds(double x, double y) {
  const double a = 0.1858 - y;
  if (std::fabs(a) < 0.000000001) return 40;
  const double n = (x - 0.332) / a;
  double t = 449 * n * n * n + 3525 * n * n + 6823.3 * n + 5520.33;
  if (std::isnan(t)) t = 6500;
  return 1000000 / std::clamp(t, 1667.0, 25000.0);
}

Color HueSatColor(double degrees, double percent) {
  return Color{.Mode = kModeHueSat, .Hue = hue16(degrees), .Sat = sat254(percent)};
}

std::pair<double, double> Color::XY() const {
  switch (Mode) {
    case kModeXY:
      return {X / 65536.0, Y / 65536.0};
    case kModeTemperature:
      return MiredsToXY(Mireds);
  }
  return HueSatToXY(Hue * 360.0 / 65536, Sat / 254.0);
}

std::pair<double, double> Color::HueSat() const {
  if (Mode == kModeHueSat) return {Hue * 360.0 / 65536, Sat * 100.0 / 254};
  auto [x, y] = XY();
  auto [h, s] = XYToHueSat(x, y);
  return {h, s * 100};
}

double Color::Temperature() const {
  if (Mode == kModeTemperature) return Mireds;
  auto [x, y] = XY();
  return XYToMireds(x, y);
}

Color Color::fill(std::uint16_t lo, std::uint16_t hi) const {
  Color c = *this;
  if (Mode != kModeXY) {
    auto [x, y] = XY();
    c.X = xy16(x);
    c.Y = xy16(y);
  }
  if (Mode != kModeHueSat) {
    auto [h, s] = HueSat();
    c.Hue = hue16(h);
    c.Sat = sat254(s);
  }
  if (Mode != kModeTemperature) {
    c.Mireds = static_cast<std::uint16_t>(std::clamp(std::round(Temperature()), double(lo), double(hi)));
  }
  return c;
}

}  // namespace tandrel::cluster
