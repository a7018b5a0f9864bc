#include "internal/drivers/nuki/hap.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/driver/device.h"
#include "internal/lights/skeleton.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/service.h"
#include "pellow/hap/value.h"

namespace brivanta::drivers::nuki {

using platform::Fail;
using platform::Result;
using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;

namespace {

constexpr auto kActionLimit = std::chrono::seconds(10);
constexpr auto kAfterCommand = std::chrono::seconds(3);
constexpr driver::pollWaits kWaits{.ok = std::chrono::seconds(15), .most = std::chrono::seconds(60)};

CharPtr uint8Char(std::string type, std::vector<std::string> perms, std::int64_t v, double max,
                  std::string unit = "") {
  CharPtr c = pellow::hap::NewChar(std::move(type), "uint8", std::move(perms), v);
  c->Min = 0;
  c->Max = max;
  c->Step = 1;
  c->Unit = std::move(unit);
  return c;
}

// A written value as a whole number: integers as they are (unsigned ones
// above 2^62 as 2^62), a boolean as 1 or 0, a float cut to its whole part;
// anything else -1.
std::int64_t asInt(const pellow::hap::Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    return static_cast<std::int64_t>(std::clamp(*d, -4.6e18, 4.6e18));
  }
  return -1;
}

std::shared_ptr<pellow::hap::Service> service(std::string type, std::vector<CharPtr> chars) {
  auto s = std::make_shared<pellow::hap::Service>();
  s->Type = std::move(type);
  s->Chars = std::move(chars);
  return s;
}

}  // namespace

std::string model(std::int64_t type) {
  switch (type) {
    case 2: return "Opener";
    case 3: return "Smart Door";
    case 4: return "Smart Lock 3.0";
    default: return "Smart Lock";
  }
}

std::string firmware(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  return lights::firmware(text);
}

lockState lockStates(std::int64_t type, std::int64_t state) {
  if (type == 2) {
    if (state == 1 || state == 3) return {1, 1};
    if (state == 5 || state == 7) return {0, 0};
    return {3, std::nullopt};
  }
  switch (state) {
    case 1: return {1, 1};
    case 2: return {1, 0};
    case 3: case 5: case 6: case 7: return {0, 0};
    case 4: return {0, 1};
    case 254: return {2, std::nullopt};
    default: return {3, std::nullopt};
  }
}

Bridge::Bridge(Key, std::shared_ptr<const Client> c, platform::LogFunc logf, Config cfg, platform::Clock* clock)
    : c_(std::move(c)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      cfg_(std::move(cfg)),
      clock_(clock != nullptr ? *clock : platform::SystemClock()) {}

void Bridge::setFault(device& d, bool bad) {
  for (const CharPtr& f : d.faults) driver::setIfChanged(*f, std::int64_t{bad ? 1 : 0});
}

Result<void> Bridge::write(device& d, const pellow::hap::Value& v) {
  const std::int64_t want = asInt(v);
  std::int64_t action = 0;
  if (d.dev.Type == 2) {
    if (want != 0) return {};  // an Opener has nothing to lock
    action = 3;
  } else {
    action = want == 0 ? 1 : 2;
  }
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kActionLimit);
  auto r = c_->LockAction(ctx, d.dev.ID, d.dev.Type, action);
  cancel();
  if (Report) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
  if (!r) {
    logf_(fmt::format("nuki: {}: {}", d.dev.Name.empty() ? std::to_string(d.dev.ID) : d.dev.Name, r.error().Text()));
    return r;
  }
  if (isLock(d.dev.Type)) {
    std::lock_guard lk(d.mu);
    d.hold = clock_.Now() + kHold;
    d.want = want != 0 ? 1 : 0;
  }
  (void)kick_.TrySend(true);
  return {};
}

void Bridge::show(device& d, const State& s, platform::Clock::Time now) {
  const lockState m = lockStates(d.dev.Type, s.State);
  driver::setIfChanged(*d.cur, m.current);
  bool holding = false;
  {
    std::lock_guard lk(d.mu);
    holding = d.hold != platform::Clock::Time{} && now < d.hold && (!m.target || *m.target != d.want);
    if (!holding) d.hold = {};
  }
  if (!holding && m.target) driver::setIfChanged(*d.tgt, *m.target);
  driver::setIfChanged(*d.low, std::int64_t{s.BatteryCritical ? 1 : 0});
  if (d.level) {
    const std::int64_t lvl = s.BatteryChargeState ? *s.BatteryChargeState : (s.BatteryCritical ? 10 : 100);
    driver::setIfChanged(*d.level, std::clamp<std::int64_t>(lvl, 0, 100));
  }
  if (d.charg) driver::setIfChanged(*d.charg, std::int64_t{s.BatteryCharging ? (*s.BatteryCharging ? 1 : 0) : 2});
  if (d.contact && s.DoorSensorState) {
    if (*s.DoorSensorState == 2) driver::setIfChanged(*d.contact, std::int64_t{0});
    if (*s.DoorSensorState == 3) driver::setIfChanged(*d.contact, std::int64_t{1});
  }
}

Result<void> Bridge::Poll(const platform::Context& ctx) {
  auto list = c_->List(ctx);
  if (!list) {
    for (auto& d : devs_) setFault(*d, true);
    return Fail(list.error());
  }
  std::map<std::int64_t, const Device*> byID;
  for (const Device& l : *list) byID[l.ID] = &l;
  const platform::Clock::Time now = clock_.Now();
  for (auto& d : devs_) {
    auto it = byID.find(d->dev.ID);
    if (it == byID.end() || !it->second->State) {
      setFault(*d, true);
      continue;
    }
    setFault(*d, false);
    show(*d, *it->second->State, now);
  }
  return {};
}

void Bridge::Run(const platform::Context& ctx) {
  platform::Clock::Duration wait = kWaits.ok;
  while (!ctx.Done()) {
    auto r = Poll(ctx);
    if (ctx.Done()) return;
    if (Report) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
    wait = driver::nextWait(wait, r.has_value(), kWaits);
    // The interval, or a command's kick: then a short pause for the lock to
    // move before the next read.
    auto [w, stop] = platform::WithCancel(ctx);
    auto ticked = std::make_shared<std::atomic<bool>>(false);
    platform::Clock::Timer tick = clock_.AfterFunc(wait, [ticked, stop] {
      ticked->store(true);
      stop();
    });
    (void)kick_.Recv(w);
    tick.Stop();
    stop();
    if (ctx.Done()) return;
    if (!ticked->load() && !clock_.Sleep(ctx, kAfterCommand)) return;
  }
}

Result<std::shared_ptr<Bridge>> NewBridge(std::shared_ptr<const Client> c, bridge::IDs& ids, platform::LogFunc logf,
                                          const Config& cfg, platform::Clock* clock) {
  auto b = std::make_shared<Bridge>(Bridge::Key(), std::move(c), std::move(logf), cfg, clock);
  const std::weak_ptr<Bridge> weak = b;
  for (const DeviceConfig& dc : cfg.Devices) {
    if (dc.ID <= 0 || !Supported(dc.Type)) continue;
    const std::string key = fmt::format("nuki:{}", dc.ID);
    auto aid = ids.AID(key);
    if (!aid) return Fail(aid.error());
    const bool lock = isLock(dc.Type), door = lock && dc.DoorSensor;
    auto mainBlock = ids.Block(key, "main");
    if (!mainBlock) return Fail(mainBlock.error());
    auto batteryBlock = ids.Block(key, "battery");
    if (!batteryBlock) return Fail(batteryBlock.error());
    std::uint64_t doorBlock = 0;
    if (door) {
      auto n = ids.Block(key, "door");
      if (!n) return Fail(n.error());
      doorBlock = *n;
    }

    auto d = std::make_unique<Bridge::device>();
    d->dev = dc;
    d->name = dc.Name.empty() ? fmt::format("Nuki {}", dc.ID) : dc.Name;
    d->cur = uint8Char("1D", {"pr", "ev"}, 3, 3);
    d->tgt = uint8Char("1E", {"pr", "pw", "ev"}, 1, 1);
    d->low = uint8Char("79", {"pr", "ev"}, 0, 1);
    CharPtr fault = uint8Char("77", {"pr", "ev"}, 0, 1);
    d->faults.push_back(fault);
    Bridge::device* raw = d.get();
    d->tgt->OnWrite = [weak, raw](const pellow::hap::Value& v) -> Result<void> {
      auto br = weak.lock();
      if (!br) return Fail("nuki: the bridge is stopped");
      return br->write(*raw, v);
    };

    auto acc = std::make_shared<pellow::hap::Accessory>(*aid);
    acc->Services.push_back(lights::info(d->name, "Nuki", model(dc.Type), std::to_string(dc.ID), firmware(dc.Firmware)));
    auto mech = service("45", {pellow::hap::Name(d->name), d->cur, d->tgt, fault});
    mech->Primary = true;
    bridge::NumberInBlock(*mech, *mainBlock);
    acc->Services.push_back(std::move(mech));
    std::vector<CharPtr> bat{pellow::hap::Name(d->name + " Battery"), d->low};
    if (lock) {
      d->level = uint8Char("68", {"pr", "ev"}, 100, 100, "percentage");
      d->charg = uint8Char("8F", {"pr", "ev"}, 0, 2);
      bat.push_back(d->level);
      bat.push_back(d->charg);
    }
    auto battery = service("96", std::move(bat));
    bridge::NumberInBlock(*battery, *batteryBlock);
    acc->Services.push_back(std::move(battery));
    if (door) {
      d->contact = uint8Char("6A", {"pr", "ev"}, 0, 1);
      CharPtr doorFault = uint8Char("77", {"pr", "ev"}, 0, 1);
      d->faults.push_back(doorFault);
      auto contact = service("80", {pellow::hap::Name(d->name + " Door"), d->contact, doorFault});
      bridge::NumberInBlock(*contact, doorBlock);
      acc->Services.push_back(std::move(contact));
    }
    b->Accessories.push_back(std::move(acc));
    b->devs_.push_back(std::move(d));
  }
  return b;
}

}  // namespace brivanta::drivers::nuki
