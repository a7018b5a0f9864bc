#include "internal/drivers/flo/hap.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "internal/driver/poll.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "pellow/hap/value.h"

namespace brivanta::drivers::flo {

using platform::Fail;
using platform::Result;
using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;
using ServicePtr = std::shared_ptr<pellow::hap::Service>;

namespace {

// A written value as an integer: any number, or a boolean (true is 1);
// anything else is 0.
std::int64_t floWrittenInt(const pellow::hap::Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  const auto [f, ok] = pellow::hap::toFloat(pellow::hap::Input(v));
  if (!ok) return 0;
  return static_cast<std::int64_t>(std::clamp(f, -1e9, 1e9));
}

ServicePtr service(const char* type, bool primary, std::vector<CharPtr> chars, std::uint64_t block) {
  auto s = std::make_shared<pellow::hap::Service>();
  s->Type = type;
  s->Primary = primary;
  s->Chars = std::move(chars);
  bridge::NumberInBlock(*s, block);
  return s;
}

}  // namespace

std::string label(const std::string& kind) {
  return kind == "detector" ? "Smart Water Detector" : "Smart Water Shutoff";
}

class HomeDeviceMaker {
 public:
  static Result<std::shared_ptr<HomeDevice>> make(std::shared_ptr<Client> c, const std::string& modeText,
                                                  bridge::IDs& ids, platform::LogFunc logf, const Device& dev,
                                                  platform::Clock& clock, platform::TaskGroup& tasks) {
    const std::string kind = KindFor(dev.Type);
    if (kind.empty()) return std::shared_ptr<HomeDevice>();
    if (!logf) logf = [](std::string_view) {};
    std::string mode = kReadOnly;
    if (auto m = ValveMode(modeText)) {
      mode = *m;
    } else {
      logf(fmt::format("{}; using read-only", m.error().Text()));
    }
    const std::string key = "flo:" + dev.ID;
    const std::string name = dev.Name.empty() ? label(kind) : dev.Name;
    auto aid = ids.AID(key);
    if (!aid) return Fail(aid.error());
    auto block = [&](const char* part) { return ids.Block(key, part); };

    auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), std::move(c), dev, kind, mode, std::move(logf), clock,
                                          tasks);
    auto info = pellow::hap::NewInfo({.Name = name,
                                      .Manufacturer = "Moen",
                                      .Model = dev.Model.empty() ? label(kind) : dev.Model,
                                      .Serial = dev.Serial.empty() ? dev.ID : dev.Serial,
                                      .Firmware = driver::dottedFirmware(dev.Firmware),
                                      .Identify = nullptr});
    bridge::NumberInfo(*info);
    d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
    d->Accessory->Services = {std::move(info)};
    auto add = [&](const char* part, const char* type, bool primary, std::vector<CharPtr> chars) -> Result<void> {
      auto b = block(part);
      if (!b) return Fail(b.error());
      d->Accessory->Services.push_back(service(type, primary, std::move(chars), *b));
      return {};
    };

    if (kind == "shutoff") {
      d->active_ = pellow::hap::Active();
      if (mode == kReadOnly) d->active_->Perms = {"pr", "ev"};
      d->inUse_ = pellow::hap::InUse();
      d->valveFault_ = pellow::hap::StatusFault();
      if (auto r = add("valve", "D0", true,
                       {pellow::hap::Name(name), d->active_, d->inUse_, pellow::hap::ValveType(0), d->valveFault_});
          !r) {
        return Fail(r.error());
      }
      d->leak_ = pellow::hap::LeakDetected();
      d->leakFault_ = pellow::hap::StatusFault();
      if (auto r = add("alert", "83", false, {pellow::hap::Name(name + " Alert"), d->leak_, d->leakFault_}); !r) {
        return Fail(r.error());
      }
      if (dev.Temperature) {
        d->temp_ = pellow::hap::CurrentTemperature();
        d->tempFault_ = pellow::hap::StatusFault();
        if (auto r = add("temperature", "8A", false, {pellow::hap::Name(name + " Water"), d->temp_, d->tempFault_});
            !r) {
          return Fail(r.error());
        }
      }
      if (mode != kReadOnly) {
        const std::weak_ptr<HomeDevice> weak = d;
        d->active_->OnWrite = [weak](const pellow::hap::Value& v) -> Result<void> {
          auto dev = weak.lock();
          if (!dev) return Fail("flo: the device is stopped");
          return dev->setValve(floWrittenInt(v) == 1);
        };
      }
      return d;
    }

    d->leak_ = pellow::hap::LeakDetected();
    d->leakFault_ = pellow::hap::StatusFault();
    if (auto r = add("leak", "83", true, {pellow::hap::Name(name), d->leak_, d->leakFault_}); !r) return Fail(r.error());
    d->temp_ = pellow::hap::CurrentTemperature();
    d->tempFault_ = pellow::hap::StatusFault();
    if (auto r = add("temperature", "8A", false, {pellow::hap::Name(name + " Temperature"), d->temp_, d->tempFault_});
        !r) {
      return Fail(r.error());
    }
    d->hum_ = pellow::hap::CurrentHumidity();
    d->hum_->Step = 1;
    d->humFault_ = pellow::hap::StatusFault();
    if (auto r = add("humidity", "82", false, {pellow::hap::Name(name + " Humidity"), d->hum_, d->humFault_}); !r) {
      return Fail(r.error());
    }
    d->level_ = pellow::hap::BatteryLevel();
    auto charging = pellow::hap::ChargingState();
    charging->SetValue(std::int64_t{2});  // not chargeable
    d->low_ = pellow::hap::StatusLowBattery();
    if (auto r = add("battery", "96", false, {d->level_, charging, d->low_}); !r) return Fail(r.error());
    return d;
  }
};

Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Client> c, const std::string& mode, bridge::IDs& ids,
                                              platform::LogFunc logf, const Device& dev, platform::Clock& clock,
                                              platform::TaskGroup& tasks) {
  return HomeDeviceMaker::make(std::move(c), mode, ids, std::move(logf), dev, clock, tasks);
}

HomeDevice::HomeDevice(Key, std::shared_ptr<Client> c, Device dev, std::string kind, std::string mode,
                       platform::LogFunc logf, platform::Clock& clock, platform::TaskGroup& tasks)
    : c_(std::move(c)),
      dev_(std::move(dev)),
      kind_(std::move(kind)),
      mode_(std::move(mode)),
      logf_(std::move(logf)),
      clock_(clock),
      tasks_(tasks) {}

void HomeDevice::Update() {
  Info in;
  bool polled = false;
  int missed = 0;
  {
    std::lock_guard lk(mu_);
    in = in_;
    polled = polled_;
    missed = missed_;
  }
  const std::int64_t fault = !polled ? (missed > 0 ? 1 : 0) : (missed >= 3 || !in.Connected ? 1 : 0);
  if (valveFault_) {
    driver::setIfChanged(*valveFault_, fault);
    if (polled) {
      driver::setIfChanged(*active_, std::int64_t{TargetOpen(in) ? 1 : 0});
      driver::setIfChanged(*inUse_, std::int64_t{Open(in) ? 1 : 0});
    }
  }
  driver::setIfChanged(*leakFault_, fault);
  if (polled) driver::setIfChanged(*leak_, std::int64_t{(kind_ == "shutoff" ? Alert(in) : Water(in)) ? 1 : 0});
  if (temp_) {
    const auto c = Celsius(in);
    driver::setIfChanged(*tempFault_, std::int64_t{fault == 1 || (polled && !c) ? 1 : 0});
    if (c) driver::setIfChanged(*temp_, *c);
  }
  if (hum_) {
    const auto& h = in.Telemetry.Humidity;
    driver::setIfChanged(*humFault_, std::int64_t{fault == 1 || (polled && !h) ? 1 : 0});
    if (h) driver::setIfChanged(*hum_, std::clamp(*h, 0.0, 100.0));
  }
  if (level_ && in.BatteryLevel) {
    driver::setIfChanged(*level_, static_cast<std::int64_t>(std::trunc(std::clamp(*in.BatteryLevel, 0.0, 100.0))));
    driver::setIfChanged(*low_, std::int64_t{LowBattery(in) ? 1 : 0});
  }
}

void HomeDevice::Poll(const platform::Context& ctx) {
  if (auto p = c_->Ping(ctx); !p) logf_(fmt::format("flo: presence ping: {}", p.error().Text()));
  auto in = c_->Device(ctx, dev_.ID);
  std::optional<std::string> say;
  {
    std::lock_guard lk(mu_);
    if (!in) {
      if (++missed_ == 3) say = fmt::format("flo {}: {}", dev_.ID, in.error().Text());
    } else {
      if (missed_ >= 3) say = fmt::format("flo {}: answering again", dev_.ID);
      in_ = std::move(*in);
      polled_ = true;
      missed_ = 0;
    }
  }
  if (say) logf_(*say);
  Update();
  if (Report && !ctx.Done()) Report(in ? std::nullopt : std::optional<platform::Error>(in.error()));
}

void HomeDevice::Run(const platform::Context& ctx) {
  driver::pollOnTicksAndPokes(ctx, clock_, kPollEvery, poke_, [this](const platform::Context& c) -> Result<void> {
    Poll(c);
    return {};
  });
}

void HomeDevice::wake() { (void)poke_.TrySend(true); }

Result<void> HomeDevice::setValve(bool open) {
  {
    std::lock_guard lk(mu_);
    if (missed_ >= 3) return Fail(pellow::hap::Status{pellow::hap::kUnableToCommunicate});
  }
  if (open && mode_ == kCloseOnly) {
    logf_(fmt::format("flo {}: Home asked to open the valve; close-only, so not sent", dev_.ID));
    const std::weak_ptr<HomeDevice> weak = weak_from_this();
    auto t = clock_.AfterFunc(kShowAgain, [weak] {
      if (auto d = weak.lock()) d->Update();
    });
    std::lock_guard lk(mu_);
    showAgain_ = std::move(t);
    return Fail(pellow::hap::Status{pellow::hap::kReadOnly});
  }
  logf_(fmt::format("flo {}: Home asked to {} the valve", dev_.ID, open ? "open" : "close"));
  if (relay_.Want(open)) {
    auto self = shared_from_this();
    if (!tasks_.Go("flo valve", [self] { self->relay_.Drain([&self](bool v) { self->send(v); }); })) {
      relay_.Abandon();
      return Fail("flo: the bridge is stopping");
    }
  }
  return {};
}

void HomeDevice::send(bool open) {
  // A context of its own: what Home asked for is sent even while the poll
  // loop restarts.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kValveLimit);
  auto r = c_->SetValve(ctx, dev_.ID, open);
  cancel();
  if (!r) {
    logf_(fmt::format("flo {}: {} the valve: {}", dev_.ID, open ? "open" : "close", r.error().Text()));
  } else if (!r->ID.empty()) {
    std::lock_guard lk(mu_);
    in_ = std::move(*r);
    polled_ = true;
  }
  Update();
  const std::weak_ptr<HomeDevice> weak = weak_from_this();
  platform::Clock::Timer t[2];
  for (int i = 0; i < 2; ++i) {
    t[i] = clock_.AfterFunc(kReadAfterValve[i], [weak] {
      if (auto d = weak.lock()) d->wake();
    });
  }
  std::lock_guard lk(mu_);
  later_[0] = std::move(t[0]);
  later_[1] = std::move(t[1]);
}

}  // namespace brivanta::drivers::flo
