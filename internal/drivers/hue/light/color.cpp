/*
 * Places chromaticities inside a lamp's triangle and along a palette by plain vector arithmetic on
 * X and Y. Clamp asks Contains first and projects onto the edges through nearestOnSegment only for
 * points outside. The two arcs and PaletteAt build their points with lerp, whose exact ends let
 * callers compare a result with a corner by ==. Nothing is kept between calls.
 */
#include "internal/drivers/hue/light/color.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "tandrel/cluster/color.h"

namespace brivanta::drivers::hue::light {

XY lerp(XY a, XY b, double t) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t};
}

XY PlanckianXY(double kelvin) {
  const auto [x, y] = tandrel::cluster::KelvinToXY(kelvin);
  return {x, y};
}

// d is the cross product of p against one edge, and its sign tells the side. Mixed signs mean
// outside, so what counts is that the signs agree, not which sign it is.
bool Gamut::Contains(XY p) const {
  const XY corners[3][2] = {{Red, Green}, {Green, Blue}, {Blue, Red}};
  bool neg = false, pos = false;
  for (const auto& e : corners) {
    const XY a = e[0], b = e[1];
    const double d = (p.X - b.X) * (a.Y - b.Y) - (a.X - b.X) * (p.Y - b.Y);
    neg = neg || d < -1e-9;
    pos = pos || d > 1e-9;
  }
  return !(neg && pos);
}

XY nearestOnSegment(XY p, XY a, XY b) {
  const XY d{b.X - a.X, b.Y - a.Y};
  const double l = d.X * d.X + d.Y * d.Y;
  // A zero length would make the division below 0/0.
  if (l == 0) return a;
  const double t = std::clamp(((p.X - a.X) * d.X + (p.Y - a.Y) * d.Y) / l, 0.0, 1.0);
  return {a.X + d.X * t, a.Y + d.Y * t};
}

XY Gamut::Clamp(XY p) const {
  if (Red == XY{} && Green == XY{} && Blue == XY{}) return p;
  if (Contains(p)) return p;
  const XY edges[3][2] = {{Red, Green}, {Green, Blue}, {Blue, Red}};
  double best = std::numeric_limits<double>::infinity();
  XY out = p;
  for (const auto& e : edges) {
    const XY q = nearestOnSegment(p, e[0], e[1]);
    const double d = (q.X - p.X) * (q.X - p.X) + (q.Y - p.Y) * (q.Y - p.Y);
    if (d < best) {
      best = d;
      out = q;
    }
  }
  return out;
}

std::vector<XY> Gamut::WarmArc(double amount) const {
  if (amount <= 0) amount = 0.35;
  if (amount > 1) amount = 1;
  return {lerp(Red, Green, amount), Red, lerp(Red, Blue, amount)};
}

std::vector<XY> Gamut::AmberArc(double halfWidth) const {
  // The default gives the fractions 0.12 and 0.32.
  if (halfWidth <= 0) halfWidth = 0.1;
  const double lo = std::max(0.22 - halfWidth, 0.0);
  const double hi = std::min(0.22 + halfWidth, 1.0);
  return {lerp(Red, Green, lo), lerp(Red, Green, hi)};
}

XY PaletteAt(std::span<const XY> pal, double t) {
  if (pal.empty()) return {};
  if (pal.size() == 1 || t <= 0) return pal.front();
  if (t >= 1) return pal.back();
  std::vector<double> lens;
  double total = 0;
  for (std::size_t i = 0; i + 1 < pal.size(); ++i) {
    lens.push_back(std::hypot(pal[i + 1].X - pal[i].X, pal[i + 1].Y - pal[i].Y));
    total += lens.back();
  }
  if (total == 0) return pal.front();
  double d = t * total;
  std::size_t i = 0;
  // Stops at the last segment at the latest, so i stays a valid index even if rounding leaves d
  // too large.
  for (; i + 1 < lens.size(); ++i) {
    if (lens[i] >= d) break;
    d -= lens[i];
  }
  if (lens[i] == 0) return pal[i];
  const double f = d / lens[i];
  if (f <= 0) return pal[i];
  if (f >= 1) return pal[i + 1];
  return lerp(pal[i], pal[i + 1], f);
}

}  // namespace brivanta::drivers::hue::light
