#include "internal/drivers/hue/light/color.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace brivanta::drivers::hue::light {

XY lerp(XY a, XY b, double t) {
  if (t <= 0) return a;
  if (t >= 1) return b;
  return {a.X + (b.X - a.X) * t, a.Y + (b.Y - a.Y) * t};
}

XY PlanckianXY(double t) {
  t = std::max(t, 1667.0);
  t = std::min(t, 25000.0);
  const double t2 = t * t, t3 = t2 * t;
  double x;
  if (t <= 4000) {
    x = -2.661239e8 / t3 - 234358.9 / t2 + 877.6956 / t + 0.17991;
  } else {
    x = -3.0258469e9 / t3 + 2107037.9 / t2 + 222.6347 / t + 0.24039;
  }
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
