#include "internal/drivers/roborock/hap.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "internal/driver/poll.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::roborock {

using platform::Fail;
using platform::Result;
using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;

namespace {

CharPtr uint8Char(std::string type, std::int64_t max, std::int64_t value) {
  CharPtr c = pellow::hap::NewChar(std::move(type), "uint8", {"pr", "ev"}, value);
  c->Min = 0;
  c->Max = static_cast<double>(max);
  c->Step = 1;
  return c;
}

}  // namespace

std::string firmware(std::string_view text) { return driver::dottedFirmware(text); }

HomeDevice::HomeDevice(Key, std::shared_ptr<Client> c, Device dev, platform::LogFunc logf, platform::Clock& clock,
                       platform::TaskGroup& tasks)
    : c_(std::move(c)),
      dev_(std::move(dev)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock),
      tasks_(tasks) {}

void HomeDevice::Update() {
  Status st;
  Consumables cons;
  bool polled = false, hasCons = false, sending = false;
  {
    std::lock_guard lk(mu_);
    st = st_;
    cons = cons_;
    polled = polled_;
    hasCons = hasCons_;
  }
  sending = relay_.Sending();
  if (!polled) return;
  // While a command is on its way, the switch keeps what Home wrote.
  if (!sending) driver::setIfChanged(*on_, st.Cleaning());
  driver::setIfChanged(*level_, std::clamp<std::int64_t>(st.Battery, 0, 100));
  driver::setIfChanged(*charging_, std::int64_t{st.Charging() ? 1 : 0});
  driver::setIfChanged(*low_, std::int64_t{st.Battery < 20 ? 1 : 0});
  if (hasCons) {
    const std::int64_t left = cons.FilterLeft();
    driver::setIfChanged(*life_, static_cast<double>(left));
    driver::setIfChanged(*change_, std::int64_t{left == 0 ? 1 : 0});
  }
}

void HomeDevice::Poll(const platform::Context& ctx) {
  auto st = GetStatus(ctx, *c_);
  std::optional<Consumables> cons;
  if (st) {
    if (auto c = GetConsumables(ctx, *c_)) cons = *c;
  }
  {
    std::lock_guard lk(mu_);
    if (!st) {
      if (++missed_ == 3) logf_(fmt::format("roborock {}: {}", dev_.ID, st.error().Text()));
    } else {
      if (missed_ >= 3) logf_(fmt::format("roborock {}: answering again", dev_.ID));
      if (st->ErrorCode != 0 && st->ErrorCode != lastErr_) {
        logf_(fmt::format("roborock {}: the vacuum reports error {}", dev_.ID, st->ErrorCode));
      }
      st_ = *st;
      polled_ = true;
      missed_ = 0;
      lastErr_ = st->ErrorCode;
      if (cons) {
        cons_ = *cons;
        hasCons_ = true;
      }
    }
  }
  Update();
  if (Report && !ctx.Done()) Report(st ? std::nullopt : std::optional<platform::Error>(st.error()));
}

void HomeDevice::Run(const platform::Context& ctx) {
  // Poll reports its own result; the loop only paces it.
  driver::pollOnTicksAndPokes(ctx, clock_, kPollEvery, poke_, [this](const platform::Context& c) -> Result<void> {
    Poll(c);
    return {};
  });
}

void HomeDevice::wake() { (void)poke_.TrySend(false); }

Result<void> HomeDevice::set(bool on) {
  {
    std::lock_guard lk(mu_);
    if (missed_ >= 3) return Fail(pellow::hap::Status{pellow::hap::kUnableToCommunicate});
  }
  logf_(on ? fmt::format("roborock {}: Home asked it to clean", dev_.ID)
            : fmt::format("roborock {}: Home asked it to go home", dev_.ID));
  if (relay_.Want(on)) {
    auto self = shared_from_this();
    if (!tasks_.Go("roborock relay", [self] { self->relay_.Drain([&self](bool v) { self->send(v); }); })) {
      relay_.Abandon();
      return Fail("roborock: the bridge is stopping");
    }
  }
  return {};
}

void HomeDevice::send(bool on) {
  // A context of its own: a command Home asked for is sent even while the
  // poll loop restarts.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kCommandLimit);
  auto r = on ? Start(ctx, *c_) : Home(ctx, *c_);
  cancel();
  if (!r) logf_(fmt::format("roborock {}: {}", dev_.ID, r.error().Text()));
  const std::weak_ptr<HomeDevice> weak = weak_from_this();
  std::lock_guard lk(mu_);
  later_ = clock_.AfterFunc(kPollAfterCommand, [weak] {
    if (auto d = weak.lock()) d->wake();
  });
}

Result<std::shared_ptr<HomeDevice>> NewDevice(std::shared_ptr<Client> c, const Device& dev, platform::LogFunc logf,
                                              bridge::IDs& ids, platform::Clock& clock, platform::TaskGroup& tasks) {
  const std::string key = fmt::format("roborock:{}", dev.ID);
  const std::string name = dev.Name.empty() ? "Robot Vacuum" : dev.Name;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  std::uint64_t blocks[4] = {};
  const char* names[4] = {"info", "switch", "battery", "filter"};
  for (int i = 0; i < 4; ++i) {
    auto b = ids.Block(key, names[i]);
    if (!b) return Fail(b.error());
    blocks[i] = *b;
  }
  auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), std::move(c), dev, std::move(logf), clock, tasks);
  auto info = pellow::hap::NewInfo({.Name = name,
                                    .Manufacturer = "Roborock",
                                    .Model = dev.Model.empty() ? "Robot Vacuum" : dev.Model,
                                    .Serial = std::to_string(dev.ID),
                                    .Firmware = firmware(dev.Firmware),
                                    .Identify = nullptr});
  bridge::NumberInfo(*info);

  d->on_ = pellow::hap::NewChar("25", "bool", {"pr", "pw", "ev"}, false);
  auto sw = std::make_shared<pellow::hap::Service>();
  sw->Type = "49";
  sw->Primary = true;
  sw->Chars = {pellow::hap::Name(name), d->on_};
  bridge::NumberInBlock(*sw, blocks[1]);

  d->level_ = pellow::hap::BatteryLevel();
  d->charging_ = pellow::hap::ChargingState();
  d->low_ = pellow::hap::StatusLowBattery();
  auto bat = std::make_shared<pellow::hap::Service>();
  bat->Type = "96";
  bat->Chars = {pellow::hap::Name(name + " Battery"), d->level_, d->charging_, d->low_};
  bridge::NumberInBlock(*bat, blocks[2]);

  d->change_ = uint8Char("AC", 1, 0);
  d->life_ = pellow::hap::NewChar("AB", "float", {"pr", "ev"}, 100.0);
  d->life_->Min = 0;
  d->life_->Max = 100;
  d->life_->Step = 1;
  auto filter = std::make_shared<pellow::hap::Service>();
  filter->Type = "BA";
  filter->Chars = {pellow::hap::Name(name + " Filter"), d->change_, d->life_};
  bridge::NumberInBlock(*filter, blocks[3]);

  const std::weak_ptr<HomeDevice> weak = d;
  d->on_->OnWrite = [weak](const pellow::hap::Value& v) -> Result<void> {
    auto dev = weak.lock();
    if (!dev) return Fail("roborock: the vacuum is stopped");
    const bool* on = std::get_if<bool>(&v);
    return dev->set(on != nullptr && *on);
  };

  d->Accessory = std::make_shared<pellow::hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info), std::move(sw), std::move(bat), std::move(filter)};
  return d;
}

}  // namespace brivanta::drivers::roborock
