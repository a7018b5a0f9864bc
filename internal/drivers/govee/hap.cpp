#include "internal/drivers/govee/hap.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/write.h"
#include "internal/lights/skeleton.h"
#include "pellow/hap/chars.h"

namespace brivanta::drivers::govee {

using platform::Fail;
using platform::Result;

const platform::Error ErrNoAnswer =
    platform::Error::Sentinel("govee: the light doesn't answer; check LAN control is on in the Govee app");

Device::Device(Key, Hub& hub, std::string ip, platform::LogFunc logf, platform::Clock& clock)
    : hub_(hub),
      ip_(std::move(ip)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock) {}

Result<void> Device::send(const std::string& msg) {
  auto r = hub_.Send(ip_, msg);
  if (!r) logf_(fmt::format("govee {}: {}", ip_, r.error().Text()));
  return r;
}

void Device::Set(const Status& s) {
  {
    std::lock_guard lk(mu_);
    last_ = clock_.Now();
  }
  lights::setIf(*on_, s.OnOff == 1);
  if (s.Brightness > 0) lights::setIf(*bright_, std::min<std::int64_t>(s.Brightness, 100));
  if (s.Kelvin == 0 && s.Color != RGB{}) {
    const HS hs = RGBToHS(s.Color);
    lights::setIf(*hue_, hs.Hue);
    lights::setIf(*sat_, hs.Sat);
  }
}

void Device::Run(const platform::Context& ctx) {
  const std::weak_ptr<Device> weak = weak_from_this();
  const auto unwatch = hub_.Watch(ip_, [weak](const Status& s) {
    if (auto d = weak.lock()) d->Set(s);
  });
  struct unwatching {
    const std::function<void()>& f;
    ~unwatching() { f(); }
  } gone{unwatch};
  const platform::Clock::Time start = clock_.Now();
  for (;;) {
    (void)send(StatusCmd());
    if (!clock_.Sleep(ctx, kStatusEvery)) return;
    if (!Report) continue;
    platform::Clock::Time heard = start;
    {
      std::lock_guard lk(mu_);
      if (last_ && *last_ > heard) heard = *last_;
    }
    if (clock_.Now() - heard > kSilenceLimit) {
      Report(ErrNoAnswer);
    } else {
      Report(std::nullopt);
    }
  }
}

Result<std::shared_ptr<Device>> NewDevice(Hub& hub, const std::string& id, const std::string& ip,
                                          const std::string& sku, const std::string& name, bridge::IDs& ids,
                                          platform::LogFunc logf, platform::Clock* clock) {
  const std::string model = sku.empty() ? "Light" : sku;
  const std::string shown = name.empty() ? "Govee " + model : name;
  const std::string key = "govee:" + id;
  // The information service always has IID 1; its block is asked for all
  // the same, so the light's block stays the one saved bridges know.
  if (auto b = ids.Block(key, "info"); !b) return Fail(b.error());
  auto block = ids.Block(key, lights::kLightBlock);
  if (!block) return Fail(block.error());
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());

  auto d = std::make_shared<Device>(Device::Key(), hub, ip, std::move(logf),
                                    clock != nullptr ? *clock : platform::SystemClock());
  d->on_ = pellow::hap::On();
  d->bright_ = pellow::hap::Brightness();
  d->hue_ = pellow::hap::Hue();
  d->sat_ = pellow::hap::Saturation();
  auto light = std::make_shared<pellow::hap::Service>();
  light->Type = std::string(lights::kLightbulb);
  light->Primary = true;
  light->Chars = {d->on_, d->bright_, d->hue_, d->sat_, pellow::hap::Name(shown)};
  bridge::NumberInBlock(*light, *block);
  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = {lights::info(shown, "Govee", model, id, "1.0.0"), std::move(light)};

  const std::weak_ptr<Device> weak = d;
  // Home may still write while the bridge stops: the server answers that it
  // can't reach the light.
  auto bind = driver::writesThrough(weak, "govee: the light is stopped");
  d->on_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) { return dev.send(TurnCmd(lights::boolean(v))); });
  d->bright_->OnWrite = bind([](Device& dev, const pellow::hap::Value& v) {
    // Cut towards zero; limited first, as a cast beyond the integers is undefined.
    const double n = lights::number(v);
    const auto pct = static_cast<std::int64_t>(std::trunc(std::isnan(n) ? 0 : std::clamp(n, -1.0, 101.0)));
    if (pct > 0) return dev.send(BrightnessCmd(pct));
    return dev.send(TurnCmd(false));
  });
  lights::bindHueSat(*d, &Device::hue_, &Device::sat_, bind,
                     [](Device& dev, double hue, double sat) { return dev.send(ColorCmd(HSVToRGB(hue, sat))); });
  return d;
}

}  // namespace brivanta::drivers::govee
