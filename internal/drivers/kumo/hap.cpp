#include "internal/drivers/kumo/hap.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"

namespace brivanta::drivers::kumo {

namespace hap = pellow::hap;
using platform::Fail;
using platform::Result;
using platform::json::OrderedJson;

namespace {

constexpr auto kRequestTime = std::chrono::seconds(10);
constexpr auto kPollEvery = std::chrono::seconds(30);
constexpr int kMissedLimit = 3;

// What a mode shows: Active, the current state, and the target it teaches.
struct modeView {
  bool on;
  climate::Current current;
  std::optional<climate::Target> target;
};
modeView viewOf(std::string_view mode) {
  if (mode == "off") return {false, climate::kInactive, std::nullopt};
  if (mode == "dry") return {true, climate::kCooling, std::nullopt};
  if (mode == "auto") return {true, climate::kIdle, climate::kAuto};
  if (mode == "cool") return {true, climate::kCooling, climate::kCool};
  if (mode == "heat") return {true, climate::kHeating, climate::kHeat};
  if (mode == "autoCool") return {true, climate::kCooling, climate::kAuto};
  if (mode == "autoHeat") return {true, climate::kHeating, climate::kAuto};
  return {true, climate::kIdle, std::nullopt};
}

const char* modeOf(climate::Target t) {
  switch (t) {
    case climate::kHeat:
      return "heat";
    case climate::kCool:
      return "cool";
    case climate::kAuto:
      return "auto";
  }
  return "auto";
}

climate::Target targetOf(double v) {
  if (v == static_cast<double>(climate::kHeat)) return climate::kHeat;
  if (v == static_cast<double>(climate::kCool)) return climate::kCool;
  return climate::kAuto;
}

}  // namespace

std::optional<std::string> fanSpeedOf(double percent) {
  const std::int64_t position = climate::speedSteps(percent) - 1;
  if (position < 0) return std::nullopt;
  constexpr std::int64_t last = std::size(kFanSpeeds) - 1;
  return kFanSpeeds[std::min(position, last)];
}

double speedOfName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kFanSpeeds); ++i) {
    if (name == kFanSpeeds[i]) return climate::speedOf(static_cast<std::int64_t>(i) + 1);
  }
  return 0;
}

HomeDevice::HomeDevice(Key, Local local, platform::LogFunc logf, platform::Clock& clock)
    : local_(std::move(local)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock) {}

climate::Target HomeDevice::remembered() {
  std::lock_guard lk(mu_);
  return target_;
}

void HomeDevice::remember(climate::Target t) {
  std::lock_guard lk(mu_);
  target_ = t;
}

void HomeDevice::showLocked(const Status& s) {
  const modeView v = viewOf(s.Mode);
  if (v.target) target_ = *v.target;
  climate::State shown{.On = v.on,
                       .Current = s.Standby && v.on ? climate::kIdle : v.current,
                       .Target = target_,
                       .Temp = s.RoomTemp,
                       .Cool = s.SpCool,
                       .Heat = s.SpHeat,
                       .Speed = speedOfName(s.FanSpeed),
                       .Swing = std::nullopt};
  climate::Show(hc_, shown);
}

void HomeDevice::Update(const platform::Context& ctx) {
  auto [c, cancel] = platform::WithTimeout(ctx, kRequestTime);
  auto st = local_.Do(c, OrderedJson());
  cancel();
  if (Report) Report(st ? std::nullopt : std::optional<platform::Error>(st.error()));
  std::lock_guard lk(mu_);
  if (!st) {
    // Said once, as the unit stops answering; the health registry keeps count.
    if (++missed_ == kMissedLimit) {
      logf_(st.error().Text());
      hc_.Fault->SetValue(1);
      Accessory->SetReachable(false);
    }
    return;
  }
  if (missed_ >= kMissedLimit) {
    hc_.Fault->SetValue(0);
    Accessory->SetReachable(true);
  }
  missed_ = 0;
  showLocked(*st);
}

void HomeDevice::Run(const platform::Context& ctx, std::chrono::seconds interval) {
  const platform::Clock::Duration every = interval.count() > 0 ? platform::Clock::Duration(interval) : kPollEvery;
  driver::pollOnTicksAndPokes(ctx, clock_, every, poke_, [this](const platform::Context& c) -> Result<void> {
    Update(c);
    return {};
  });
}

Result<void> HomeDevice::set(const OrderedJson& changes) {
  {
    std::lock_guard lk(mu_);
    if (missed_ >= kMissedLimit) {
      const platform::Error down = hap::Status{hap::kUnableToCommunicate};
      return Fail(down);
    }
  }
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kRequestTime);
  auto r = local_.Do(ctx, changes);
  cancel();
  if (!r) {
    logf_(r.error().Text());
    const platform::Error status = hap::Status{hap::kUnableToCommunicate};
    return Fail(platform::Error::Wrapping(r.error().Text(), status));
  }
  (void)poke_.TrySend(true);
  return {};
}

Result<std::shared_ptr<HomeDevice>> NewDevice(Local local, bridge::IDs& ids, platform::LogFunc logf,
                                              platform::Clock* clock) {
  const std::string key = "kumo:" + local.Unit.Serial;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto block = ids.Block(key, "heatercooler");
  if (!block) return Fail(block.error());
  const std::string name = local.Unit.Label.empty() ? "Kumo " + local.Unit.Serial : local.Unit.Label;
  const std::string serial = local.Unit.Serial;
  auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), std::move(local), std::move(logf),
                                        clock != nullptr ? *clock : platform::SystemClock());
  auto info = hap::NewInfo({.Name = name,
                            .Manufacturer = "Mitsubishi Electric",
                            .Model = "Kumo Cloud",
                            .Serial = serial,
                            .Firmware = "",
                            .Identify = nullptr});
  bridge::NumberInfo(*info);
  d->hc_ = climate::NewHeaterCooler({.Name = name, .Cool = {16, 31}, .Heat = {10, 31}, .Fan = true});
  bridge::NumberInBlock(*d->hc_.Service, *block);
  d->Accessory = std::make_shared<hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info), d->hc_.Service};

  const std::weak_ptr<HomeDevice> weak = d;
  auto on = [weak](std::function<std::optional<OrderedJson>(HomeDevice&, double)> make) {
    return [weak, make = std::move(make)](const hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      // Home may still write while the bridge stops: the server answers that
      // it can't reach the unit.
      if (!dev) return Fail("kumo: the unit is stopped");
      auto changes = make(*dev, climate::writtenNumber(v));
      if (!changes) return {};
      return dev->set(*changes);
    };
  };
  d->hc_.Active->OnWrite = on([](HomeDevice& dev, double v) -> std::optional<OrderedJson> {
    return OrderedJson{{"mode", v == 0 ? "off" : modeOf(dev.remembered())}};
  });
  d->hc_.Target->OnWrite = on([](HomeDevice& dev, double v) -> std::optional<OrderedJson> {
    const climate::Target t = targetOf(v);
    dev.remember(t);
    return OrderedJson{{"mode", modeOf(t)}};
  });
  d->hc_.Cool->OnWrite = on([](HomeDevice&, double v) -> std::optional<OrderedJson> { return OrderedJson{{"spCool", v}}; });
  d->hc_.Heat->OnWrite = on([](HomeDevice&, double v) -> std::optional<OrderedJson> { return OrderedJson{{"spHeat", v}}; });
  d->hc_.Speed->OnWrite = on([](HomeDevice&, double v) -> std::optional<OrderedJson> {
    auto name = fanSpeedOf(v);
    if (!name) return std::nullopt;
    return OrderedJson{{"fanSpeed", *name}};
  });
  return d;
}

}  // namespace brivanta::drivers::kumo
