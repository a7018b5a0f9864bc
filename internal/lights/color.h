#pragma once
// Conversions between HomeKit's hue and saturation and the CIE 1931 xy
// chromaticity that lights such as Hue speak, through sRGB with its gamma and
// the wide-gamut matrix. Brightness plays no part: HSToXY works at full value
// and XYToHS scales the colour to its brightest channel. RGBToHS reads a
// colour given by its channels, for lights that report red, green and blue.
//
// Thread-safety: pure functions.
// Errors: none; degenerate inputs give the documented fallbacks.
namespace brivanta::lights {

struct XY {
  double x = 0, y = 0;
};
struct HS {
  double Hue = 0;  // degrees, 0 to 360
  double Sat = 0;  // percent, 0 to 100
};
struct RGB {
  double r = 0, g = 0, b = 0;  // 0 to 1
};

// Hue in degrees (any value, wrapped into 0..360), saturation in percent. A
// colour whose X+Y+Z is 0 gives the white point (0.3227, 0.329).
[[nodiscard]] XY HSToXY(double hue, double sat);
// y of 0 or less gives (0, 0).
[[nodiscard]] HS XYToHS(double x, double y);
// Red, green and blue of 0 to 1 as hue and saturation: black and greys have
// neither.
[[nodiscard]] HS RGBToHS(double r, double g, double b);

namespace internal {
[[nodiscard]] double linear(double v);  // sRGB value to linear light
[[nodiscard]] double gamma(double v);   // linear light to sRGB value
[[nodiscard]] RGB hsvToRGB(double h, double s, double v);
[[nodiscard]] HS rgbToHS(double r, double g, double b);
}  // namespace internal

}  // namespace brivanta::lights
