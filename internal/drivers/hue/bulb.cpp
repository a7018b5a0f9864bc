/*
 * Reads and sets one lamp through a client bound to its light id. Caps and State fetch the lamp
 * through resource(), while Apply calls check() itself and then sends a single change. A failure
 * on these paths runs fail(), which clears checked_ and makes the next call ask the bridge for its
 * identity again.
 */
#include "internal/drivers/hue/bulb.h"

#include <utility>

#include "internal/lights/color.h"

namespace brivanta::drivers::hue {

using platform::Fail;
using platform::Result;

namespace {

// The range a lamp with colour temperature but no usable schema is offered.
constexpr int kDefaultMinMired = 153;
// Mired is 1,000,000 divided by kelvin, so 153 is about 6536 K and 500 is 2000 K.
constexpr int kDefaultMaxMired = 500;

}  // namespace

Bulb::Bulb(const Config& cfg, const Light& entry, light::Slog log,
           std::shared_ptr<const light::BridgeTransport> transport, std::string pinFile)
    : h_(cfg.BridgeClient(std::move(log), std::move(transport), std::move(pinFile)).WithLight(entry.LightID)) {}

void Bulb::fail() {
  std::lock_guard lk(mu_);
  checked_ = false;
}

Result<void> Bulb::check(const platform::Context& ctx) {
  {
    // The lock is dropped before the request, so a slow bridge doesn't hold up other tasks; two
    // tasks that both find the flag false each do the check.
    std::lock_guard lk(mu_);
    if (checked_) return {};
  }
  if (auto same = h_.CheckBridge(ctx, "hue.json"); !same) return Fail(same.error());
  std::lock_guard lk(mu_);
  checked_ = true;
  return {};
}

Result<light::Resource> Bulb::resource(const platform::Context& ctx) {
  if (auto c = check(ctx); !c) {
    fail();
    return Fail(c.error());
  }
  auto r = h_.Resource(ctx);
  if (!r) {
    fail();
    return Fail(r.error());
  }
  return r;
}

Result<lights::Caps> Bulb::Caps(const platform::Context& ctx) {
  auto r = resource(ctx);
  if (!r) return Fail(r.error());
  lights::Caps c;
  c.Dim = true;
  c.Color = r->Color.has_value();
  if (r->ColorTemperature) {
    c.CT = true;
    const auto& s = r->ColorTemperature->MirekSchema;
    // Both ends fall back together: a schema of 454 to 200 gives 153 to 500, not 153 to 454.
    const bool range = s.Min > 0 && s.Min < s.Max;
    c.MinMired = range ? s.Min : kDefaultMinMired;
    c.MaxMired = range ? s.Max : kDefaultMaxMired;
  }
  return c;
}

Result<lights::State> Bulb::State(const platform::Context& ctx) {
  auto r = resource(ctx);
  if (!r) return Fail(r.error());
  lights::State s;
  s.On = r->On.On;
  s.Brightness = r->Dimming.Brightness;
  const auto& ct = r->ColorTemperature;
  // With neither a valid mirek nor a colour, Mired stays 0 and HasColor false.
  if (ct && ct->MirekValid && ct->Mirek) {
    s.Mired = *ct->Mirek;
  } else if (r->Color) {
    const lights::HS hs = lights::XYToHS(r->Color->XY.X, r->Color->XY.Y);
    s.HasColor = true;
    s.Hue = hs.Hue;
    s.Sat = hs.Sat;
  }
  return s;
}

Result<void> Bulb::Apply(const platform::Context& ctx, const lights::Change& c) {
  if (auto ok = check(ctx); !ok) {
    fail();
    return Fail(ok.error());
  }
  light::Change out;
  out.On = c.On;
  if (c.Hue && c.Sat) {
    const lights::XY xy = lights::HSToXY(*c.Hue, *c.Sat);
    out.XY = light::XY{xy.x, xy.y};
  }
  out.Brightness = c.Brightness;
  out.Mirek = c.Mired;
  if (c.On && !*c.On) {
    // An off goes alone: a brightness or colour with it would be a second
    // command the lamp might act on first.
    out.Brightness.reset();
    out.Mirek.reset();
    out.XY.reset();
  }
  if (auto r = h_.Apply(ctx, out, kBulbTransition); !r) {
    fail();
    return Fail(r.error());
  }
  return {};
}

}  // namespace brivanta::drivers::hue
