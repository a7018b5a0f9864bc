#include "internal/lights/color.h"

#include <algorithm>
#include <cmath>

namespace brivanta::lights {

namespace internal {

double linear(double v) { return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92; }

double gamma(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 0.4166666666666667) - 0.055; }

RGB hsvToRGB(double h, double s, double v) {
  h = std::fmod(std::fmod(h, 360) + 360, 360);
  const double c = s * v;
  const double x = c * (1 - std::abs(std::fmod(h / 60, 2) - 1));
  const double m = v - c;
  // The sector stays a double: a hue that is not a number must not reach an
  // integer conversion.
  const double n = std::trunc(h / 60);
  RGB out{c, 0, x};
  if (n == 0) {
    out = {c, x, 0};
  } else if (n == 1) {
    out = {x, c, 0};
  } else if (n == 2) {
    out = {0, c, x};
  } else if (n == 3) {
    out = {0, x, c};
  } else if (n == 4) {
    out = {x, 0, c};
  }
  return {out.r + m, out.g + m, out.b + m};
}

HS rgbToHS(double r, double g, double b) {
  const double hi = std::max({r, g, b});
  if (hi <= 0) return {};
  const double d = hi - std::min({r, g, b});
  if (d <= 0) return {};
  double h;
  if (r == hi) {
    h = std::fmod((g - b) / d, 6);
  } else if (g == hi) {
    h = (b - r) / d + 2;
  } else {
    h = (r - g) / d + 4;
  }
  double hue = 60 * h;
  if (hue < 0) hue += 360;
  return {hue, d / hi * 100};
}

}  // namespace internal

XY HSToXY(double hue, double sat) {
  const RGB c = internal::hsvToRGB(hue, sat / 100, 1);
  const double r = internal::linear(c.r), g = internal::linear(c.g), b = internal::linear(c.b);
  const double X = 0.664511 * r + 0.154324 * g + 0.162028 * b;
  const double Y = 0.283881 * r + 0.668433 * g + 0.047685 * b;
  const double Z = 0.000088 * r + 0.07231 * g + 0.986039 * b;
  const double sum = X + Y + Z;
  if (sum == 0) return {0.3227, 0.329};
  return {X / sum, Y / sum};
}

HS XYToHS(double x, double y) {
  if (y <= 0) return {};
  const double X = x / y;
  const double Z = (1 - x - y) / y;
  double r = 1.656492 * X - 0.354851 - 0.255038 * Z;
  double g = -0.707196 * X + 1.655397 + 0.036152 * Z;
  double b = 0.051713 * X - 0.121364 + 1.01153 * Z;
  r = std::max(r, 0.0);
  g = std::max(g, 0.0);
  b = std::max(b, 0.0);
  if (const double hi = std::max({r, g, b}); hi > 0) {
    r /= hi;
    g /= hi;
    b /= hi;
  }
  return internal::rgbToHS(internal::gamma(r), internal::gamma(g), internal::gamma(b));
}

HS RGBToHS(double r, double g, double b) { return internal::rgbToHS(r, g, b); }

}  // namespace brivanta::lights
