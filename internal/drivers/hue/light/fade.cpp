// The fade engine's mathematics: what each lamp should show at a moment.
#include "internal/drivers/hue/light/fade.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <nlohmann/json.hpp>

namespace brivanta::drivers::hue::light {

namespace {

// The raw count of d as a double, used for ratios, where the unit cancels, and for the jitter
// shift, which goes back into Nanos.
double Seconds(Nanos d) { return static_cast<double>(d.count()); }

// The SplitMix64 output function of a state.
std::uint64_t SplitMix(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

// A fade without length counts as finished even at e = 0, hence the order of the tests. Past them
// f lies between 0 and 1; with c = 2 the halfway point gives 0.25.
double Fade::shaped(Nanos e, double c) const {
  if (Duration.count() <= 0 || e >= Duration) return 1;
  if (e.count() <= 0) return 0;
  const double f = Seconds(e) / Seconds(Duration);
  return c > 0 && c != 1 ? std::pow(f, c) : f;
}

double Fade::At(Nanos e) const {
  const double m = Min > 0 ? Min : 1;
  double v;
  if (!anchor) {
    v = From + shaped(e, Curve) * (To - From);
  } else if (e <= anchor->at) {
    // Until the anchor's moment its brightness is held; afterwards the curve starts anew over the
    // time left. With from 80 at half time, To 20 and no curve, three quarters of the way gives
    // 50.
    v = anchor->from;
  } else if ((Duration - anchor->at).count() <= 0) {
    v = To;
  } else {
    double p = Seconds(e - anchor->at) / Seconds(Duration - anchor->at);
    if (p > 1) p = 1;
    if (Curve > 0 && Curve != 1) p = std::pow(p, Curve);
    v = anchor->from + p * (To - anchor->from);
  }
  if (m > v) return m;
  if (v > 100) return 100;
  return v;
}

std::optional<XY> Fade::ColorAt(Nanos e) const {
  if (StartXY && EndXY) return lerp(*StartXY, *EndXY, shaped(e, ColorCurve));
  if (FromKelvin <= 0 || ToKelvin <= 0) return std::nullopt;
  const double s = shaped(e, ColorCurve);
  if (EndXY) {
    // With the default tail, s = 0.75 reaches ToKelvin on the locus and s = 0.875 is halfway from
    // there to EndXY, so the two parts join without a jump.
    const double tail = ColorTail > 0 && ColorTail < 1 ? ColorTail : 0.25;
    if (s <= 1 - tail) return PlanckianXY(FromKelvin + (s / (1 - tail)) * (ToKelvin - FromKelvin));
    return lerp(PlanckianXY(ToKelvin), *EndXY, (s - (1 - tail)) / tail);
  }
  return PlanckianXY(FromKelvin + s * (ToKelvin - FromKelvin));
}

std::optional<XY> Fade::endColor() const {
  if (EndXY) return EndXY;
  if (ToKelvin > 0) return PlanckianXY(ToKelvin);
  return std::nullopt;
}

// Moves end by the share KeepSpread of the lamp's distance from the palette's middle, so lamps
// that start apart can finish apart.
XY Fade::lampEnd(XY start, XY end) const {
  const double k = std::clamp(KeepSpread, 0.0, 1.0);
  if (k == 0) return end;
  const XY mid = PaletteAt(Palette, 0.5);
  return {end.X + k * (start.X - mid.X), end.Y + k * (start.Y - mid.Y)};
}

double Fade::wanderAmount() const { return std::clamp(WanderNow ? WanderNow() : Wander, 0.0, 0.1); }

std::optional<XY> Fade::wander(std::optional<XY> c, Nanos e, double offset) const {
  const double a = wanderAmount();
  if (!c || a <= 0) return c;
  const Nanos period = WanderPeriod.count() > 0 ? WanderPeriod : Nanos(std::chrono::seconds(1200));
  const double q = Seconds(e) / Seconds(period);
  const double fl = std::floor(q);
  const auto k = static_cast<std::int64_t>(fl);
  const double f = q - fl;
  const std::uint64_t s = (static_cast<std::uint64_t>(WanderSeed) * 0x9E3779B97F4A7C15ull) ^
                          (std::bit_cast<std::uint64_t>(offset) * 0xBF58476D1CE4E5B9ull);
  // A repeatable value in [-1, 1) for step j, from seed, offset and j alone; the shift leaves 53
  // bits, which a double holds exactly. w then blends neighbouring steps smoothly.
  auto n = [&](std::int64_t j) {
    const std::uint64_t h = SplitMix(s ^ (static_cast<std::uint64_t>(j) * 0x94D049BB133111EBull)) >> 11;
    return 2 * (static_cast<double>(h) / 9007199254740992.0) - 1;
  };
  const double w = f * f * (3 - 2 * f);
  const double n0 = n(k);
  const double v = (n0 + (n(k + 1) - n0) * w) * a;
  const XY moved{c->X + (GamutC.Green.X - GamutC.Red.X) * v, c->Y + (GamutC.Green.Y - GamutC.Red.Y) * v};
  return GamutC.Clamp(moved);
}

Target Fade::pathTarget(Nanos e, double offset) const {
  const double b = At(e);
  if (Palette.size() >= 2) {
    if (auto end = endColor()) {
      const XY c0 = PaletteAt(Palette, offset);
      return {b, lerp(c0, lampEnd(c0, *end), shaped(e, ColorCurve))};
    }
  }
  if (Jitter > 0 && offset != 0 && Duration.count() > 0) {
    // Shifts the time for the colour only: with 60 s, Jitter 0.1 and offset 0.5 it runs 3 s ahead
    // of the brightness.
    const Nanos j(static_cast<std::int64_t>(Seconds(Duration) * (Jitter * offset)));
    return {b, ColorAt(e + j)};
  }
  return {b, ColorAt(e)};
}

Target Fade::offsetTarget(Nanos e, double offset) const {
  Target t = pathTarget(e, offset);
  t.XY = wander(t.XY, e, offset);
  return t;
}

std::optional<XY> Fade::leadColorAt(Nanos e, double offset) const {
  if (LeadIn.count() <= 0 || LeadKelvin <= 0) return std::nullopt;
  const std::optional<XY> c0 = offsetTarget(Nanos(0), offset).XY;
  if (!c0) return std::nullopt;
  // As e goes from minus LeadIn to 0, a goes from 0 to 1, so the lead-in ends on the fade's own
  // first colour, wander included.
  const double a = std::clamp(1 + Seconds(e) / Seconds(LeadIn), 0.0, 1.0);
  const double w = a * a * (3 - 2 * a);
  return lerp(PlanckianXY(LeadKelvin), *c0, w);
}

// WanderNow counts even while it returns 0, as its value may change between calls.
bool Fade::perLamp() const { return Jitter > 0 || Palette.size() >= 2 || Wander > 0 || WanderNow != nullptr; }

}  // namespace brivanta::drivers::hue::light
