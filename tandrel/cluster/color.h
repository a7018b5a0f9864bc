#pragma once
// Color is a light's colour in the three forms the Color Control cluster
// knows: hue and saturation, CIE 1931 xy, and colour temperature in mireds;
// Mode says which one is authoritative. The conversions between the forms use
// sRGB with the D65 white point (IEC 61966-2-1), the Kim et al. cubic spline
// of the Planckian locus (mireds to xy) and McCamy's approximation (xy to
// mireds); the last two are not exact inverses.
//
// Everything here is pure arithmetic on doubles. "round" is half away from
// zero throughout.
// Thread-safety: plain values and pure functions.
#include <cstdint>
#include <utility>

namespace tandrel::cluster {

using ColorMode = std::uint8_t;
inline constexpr ColorMode kModeHueSat = 0;
inline constexpr ColorMode kModeXY = 1;
inline constexpr ColorMode kModeTemperature = 2;

struct Color {
  ColorMode Mode = kModeHueSat;
  std::uint16_t Hue = 0;    // 65536 steps for 360 degrees; CurrentHue is the upper 8 bits
  std::uint8_t Sat = 0;     // 0..254 for 0..100 %
  std::uint16_t X = 0;      // CIE x × 65536, at most 65279
  std::uint16_t Y = 0;      // CIE y × 65536, at most 65279
  std::uint16_t Mireds = 0;  // 1000000 / kelvin

  // The colour as CIE x and y, from the form Mode names.
  [[nodiscard]] std::pair<double, double> XY() const;
  // Hue in degrees and saturation in percent, from the form Mode names.
  [[nodiscard]] std::pair<double, double> HueSat() const;
  // Mireds, unrounded, from the form Mode names.
  [[nodiscard]] double Temperature() const;
  // The colour with the forms other than Mode's derived from it; Mireds is
  // limited to lo..hi.
  [[nodiscard]] Color fill(std::uint16_t lo, std::uint16_t hi) const;

  friend bool operator==(const Color&, const Color&) = default;
};

// Mode hue and saturation with the other forms zero (a ColorControl fills
// them); percent is limited to 0..100.
[[nodiscard]] Color HueSatColor(double degrees, double percent);

// Degrees and saturation (0..1) at full value to CIE x and y.
[[nodiscard]] std::pair<double, double> HueSatToXY(double degrees, double saturation);
// CIE x and y to degrees and saturation (0..1) at full value.
[[nodiscard]] std::pair<double, double> XYToHueSat(double x, double y);
// A point on the Planckian locus; mireds not above 0 use 25000 K, and the
// temperature is limited to 1667..25000 K.
[[nodiscard]] std::pair<double, double> MiredsToXY(double mireds);
// The same point for a temperature in kelvin, limited to 1667..25000 K (the
// range of the cubic spline it uses).
[[nodiscard]] std::pair<double, double> KelvinToXY(double kelvin);
// The correlated colour temperature in mireds, limited to 1667..25000 K; a
// point with y at 0.1858 gives 40.
[[nodiscard]] double XYToMireds(double x, double y);

// Red, green and blue (0..1) of a hue and saturation at full value.
struct RGB {
  double R, G, B;
};
[[nodiscard]] RGB hsvRGB(double degrees, double saturation);
// Hue in degrees and saturation (0..1) of a colour; (0, 0) for black or grey.
[[nodiscard]] std::pair<double, double> rgbHSV(double r, double g, double b);
// Degrees to the 16-bit hue circle (360 and -360 are 0).
[[nodiscard]] std::uint16_t hue16(double degrees);
// A CIE coordinate × 65536, rounded and limited to 0..65279.
[[nodiscard]] std::uint16_t xy16(double coordinate);

}  // namespace tandrel::cluster
