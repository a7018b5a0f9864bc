#pragma once
// The colour arithmetic of Hue lamps: CIE 1931 xy chromaticities, a lamp's
// colour triangle with its membership test and clamp, the Planckian locus for
// a colour temperature, two ready-made palettes cut from a triangle, and the
// point at a fraction of a palette's path.
//
// Thread-safety: pure functions of their arguments.
#include <span>
#include <vector>

namespace brivanta::drivers::hue::light {

// One chromaticity. No range is enforced.
struct XY {
  double X = 0;
  double Y = 0;
  friend bool operator==(const XY&, const XY&) = default;
};

// A lamp's colour triangle. All six numbers zero is the zero gamut, for which
// Clamp changes nothing.
struct Gamut {
  XY Red;
  XY Green;
  XY Blue;

  // The point lies in the triangle or on its edges (within 1e-9), for either
  // winding of the corners.
  [[nodiscard]] bool Contains(XY p) const;
  // The point itself when inside, else the nearest point of the edges; on a
  // tie the earlier edge of Red→Green, Green→Blue, Blue→Red wins.
  [[nodiscard]] XY Clamp(XY p) const;
  // Three points from the orange side of red, through red, to the pink side;
  // amount ≤ 0 means 0.35 and above 1 means 1.
  [[nodiscard]] std::vector<XY> WarmArc(double amount) const;
  // Two points on the red–green edge around 0.22 of the way; a half-width ≤ 0
  // means 0.1.
  [[nodiscard]] std::vector<XY> AmberArc(double halfWidth) const;
};

// The Philips gamut C triangle, for lamps that report none.
inline constexpr Gamut GamutC{{0.6915, 0.3083}, {0.17, 0.7}, {0.1532, 0.0475}};

// The Planckian locus (Kim et al. 2002 cubic spline) at kelvin, clamped into
// 1667..25000 K.
[[nodiscard]] XY PlanckianXY(double kelvin);

// The point at fraction t of the palette's path length; (0, 0) for an empty
// palette.
[[nodiscard]] XY PaletteAt(std::span<const XY> palette, double t);

// The blend of a and b by t; t ≤ 0 gives a exactly and t ≥ 1 b exactly.
[[nodiscard]] XY lerp(XY a, XY b, double t);

// The point of the segment a–b nearest to p; a for a degenerate segment.
[[nodiscard]] XY nearestOnSegment(XY p, XY a, XY b);

}  // namespace brivanta::drivers::hue::light
