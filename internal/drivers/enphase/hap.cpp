#include "internal/drivers/enphase/hap.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "pellow/hap/chars.h"

namespace brivanta::drivers::enphase {

using platform::Fail;
using platform::Result;

namespace {

const std::vector<std::string> kReadEvents = {"pr", "ev"};
constexpr double kMinLux = 0.0001, kMaxLux = 100000;

}  // namespace

double Lux(double watts) {
  if (std::isnan(watts) || watts < kMinLux) return kMinLux;
  return std::clamp(std::round(std::min(watts, kMaxLux)), kMinLux, kMaxLux);
}

std::shared_ptr<pellow::hap::Characteristic> CurrentLight() {
  auto c = pellow::hap::NewChar("6B", "float", kReadEvents, kMinLux);
  c->Unit = "lux";
  c->Min = kMinLux;
  c->Max = kMaxLux;
  return c;
}

std::shared_ptr<pellow::hap::Characteristic> energyChar(const std::string& type) {
  auto c = pellow::hap::NewChar(type, "float", kReadEvents, 0.0);
  c->Min = 0;
  return c;
}

HomeDevice::HomeDevice(Key, std::unique_ptr<Client> c, platform::LogFunc logf, platform::Clock& clock)
    : c_(std::move(c)), logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})), clock_(clock) {}

Result<void> HomeDevice::Poll(const platform::Context& ctx) {
  auto r = c_->Read(ctx);
  bool logIt = false;
  {
    std::lock_guard lk(mu_);
    if (r) {
      r_ = *r;
      polled_ = true;
      missed_ = 0;
    } else if (!ctx.Done()) {
      logIt = ++missed_ == 3;
    }
  }
  if (logIt) logf_(fmt::format("enphase {}: {}", c_->options().Serial, r.error().Text()));
  Update();
  if (!r) return Fail(r.error());
  return {};
}

void HomeDevice::Update() {
  Reading r;
  bool polled = false;
  int missed = 0;
  {
    std::lock_guard lk(mu_);
    r = r_;
    polled = polled_;
    missed = missed_;
  }
  const std::int64_t fault = missed >= 3 || (!polled && missed > 0) ? 1 : 0;
  for (const auto& f : {production_.fault, consumption_.fault, producingFault_}) {
    if (f) driver::setIfChanged(*f, fault);
  }
  if (!polled) return;
  driver::setIfChanged(*production_.level, Lux(r.Production));
  driver::setIfChanged(*production_.watts, std::max(r.Production, 0.0));
  if (r.ProductionWh > 0) driver::setIfChanged(*production_.energy, r.ProductionWh / 1000);
  if (consumption_.svc) {
    driver::setIfChanged(*consumption_.level, Lux(r.Consumption));
    driver::setIfChanged(*consumption_.watts, std::max(r.Consumption, 0.0));
    if (r.ConsumptionWh > 0) driver::setIfChanged(*consumption_.energy, r.ConsumptionWh / 1000);
  }
  driver::setIfChanged(*contact_, std::int64_t{r.Producing() ? 1 : 0});
}

void HomeDevice::Run(const platform::Context& ctx) {
  driver::pollLoop(
      ctx, clock_, [this](const platform::Context& c) { return Poll(c); },
      [this](const std::optional<platform::Error>& err) {
        if (Report) Report(err);
      },
      driver::pollWaits{.ok = std::chrono::minutes(1), .most = std::chrono::minutes(1)});
}

Result<std::shared_ptr<HomeDevice>> NewDevice(std::unique_ptr<Client> c, const std::string& name, bool consumption,
                                              bridge::IDs& ids, platform::LogFunc logf, platform::Clock* clock) {
  const std::string label = name.empty() ? "Solar" : name;
  const std::string serial = c->options().Serial;
  const std::string key = "enphase:" + serial;
  auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), std::move(c), std::move(logf),
                                        clock != nullptr ? *clock : platform::SystemClock());
  auto info = pellow::hap::NewInfo({.Name = label,
                                    .Manufacturer = "Enphase",
                                    .Model = "IQ Gateway",
                                    .Serial = serial,
                                    .Firmware = "1.0.0",
                                    .Identify = nullptr});
  bridge::NumberInfo(*info);

  std::vector<std::shared_ptr<pellow::hap::Service>> services = {info};
  auto block = [&](const char* b) { return ids.Block(key, b); };
  auto lightSensor = [&](HomeDevice::sensor& s, const char* blockName, const std::string& shown, const char* watts,
                         const char* energy, bool primary) -> Result<void> {
    auto n = block(blockName);
    if (!n) return Fail(n.error());
    s.svc = std::make_shared<pellow::hap::Service>();
    s.svc->Type = "84";
    s.svc->Primary = primary;
    s.level = CurrentLight();
    s.fault = pellow::hap::StatusFault();
    s.watts = energyChar(watts);
    s.energy = energyChar(energy);
    s.svc->Chars = {pellow::hap::Name(label + " " + shown), s.level, s.fault, s.watts, s.energy};
    bridge::NumberInBlock(*s.svc, *n);
    services.push_back(s.svc);
    return {};
  };
  if (auto r = lightSensor(d->production_, "production", "Production", kProductionWatts, kProductionEnergy, true);
      !r) {
    return Fail(r.error());
  }
  if (consumption) {
    if (auto r = lightSensor(d->consumption_, "consumption", "Consumption", kConsumptionWatts, kConsumptionEnergy,
                             false);
        !r) {
      return Fail(r.error());
    }
  }
  auto n = block("producing");
  if (!n) return Fail(n.error());
  d->producing_ = std::make_shared<pellow::hap::Service>();
  d->producing_->Type = "80";
  d->contact_ = pellow::hap::ContactState();
  d->producingFault_ = pellow::hap::StatusFault();
  d->producing_->Chars = {pellow::hap::Name(label + " Producing"), d->contact_, d->producingFault_};
  bridge::NumberInBlock(*d->producing_, *n);
  services.push_back(d->producing_);

  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = std::move(services);
  d->Accessories = {d->Accessory};
  return d;
}

}  // namespace brivanta::drivers::enphase
