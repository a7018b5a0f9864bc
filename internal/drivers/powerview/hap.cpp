#include "internal/drivers/powerview/hap.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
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

namespace brivanta::drivers::powerview {

using platform::Fail;
using platform::Result;
using CharPtr = std::shared_ptr<pellow::hap::Characteristic>;

namespace {

constexpr auto kMoveLimit = std::chrono::seconds(20);
constexpr driver::pollWaits kWaits{.ok = std::chrono::seconds(30), .most = std::chrono::seconds(60)};

CharPtr uint8Char(std::string type, std::vector<std::string> perms, std::int64_t v, std::optional<double> max,
                  std::string unit = "") {
  CharPtr c = pellow::hap::NewChar(std::move(type), "uint8", std::move(perms), v);
  if (max) {
    c->Min = 0;
    c->Max = *max;
    c->Step = 1;
  }
  c->Unit = std::move(unit);
  return c;
}

// A written value as a number: integers and floats as they are, a boolean
// as 1 or 0, anything else 0.
double asFloat(const pellow::hap::Value& v) {
  if (const bool* b = std::get_if<bool>(&v)) return *b ? 1 : 0;
  return lights::number(v);
}

}  // namespace

Hub::Hub(Key, std::shared_ptr<const Client> c, platform::LogFunc logf, Config cfg, platform::Clock* clock)
    : c_(std::move(c)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      cfg_(std::move(cfg)),
      clock_(clock != nullptr ? *clock : platform::SystemClock()) {}

Result<void> Hub::move(shade& s, std::int64_t pct) {
  {
    std::lock_guard lk(s.mu);
    s.held = pct;
    s.until = clock_.Now() + kHold;
  }
  // A context of its own: the move's 20 s apply whoever wrote.
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kMoveLimit);
  auto r = c_->SetPosition(ctx, s.cfg.ID, pct);
  cancel();
  if (Report) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
  if (!r) {
    {
      std::lock_guard lk(s.mu);
      s.until = {};
    }
    logf_(fmt::format("powerview: {}: {}", s.name, r.error().Text()));
  }
  return r;
}

void Hub::show(shade& s, const Shade& listed, platform::Clock::Time now) {
  if (listed.Position >= 0) {
    const std::int64_t p = std::min<std::int64_t>(listed.Position, 100);
    driver::setIfChanged(*s.cur, p);
    bool holding = false;
    {
      std::lock_guard lk(s.mu);
      holding = s.until != platform::Clock::Time{} && now < s.until;
      if (holding && p == s.held) {
        s.until = {};
        holding = false;
      }
    }
    if (!holding) driver::setIfChanged(*s.tgt, p);
  }
  driver::setIfChanged(*s.low, std::int64_t{listed.LowBattery() ? 1 : 0});
  if (s.lvl && listed.Level >= 0) driver::setIfChanged(*s.lvl, std::min<std::int64_t>(listed.Level, 100));
}

Result<void> Hub::Poll(const platform::Context& ctx) {
  auto list = c_->Shades(ctx);
  if (!list) {
    for (auto& s : shades_) driver::setIfChanged(*s->fault, std::int64_t{1});
    return Fail(list.error());
  }
  std::map<std::int64_t, const Shade*> byID;
  for (const Shade& l : *list) byID[l.ID] = &l;
  const platform::Clock::Time now = clock_.Now();
  for (auto& s : shades_) {
    auto it = byID.find(s->cfg.ID);
    driver::setIfChanged(*s->fault, std::int64_t{it == byID.end() ? 1 : 0});
    if (it != byID.end()) show(*s, *it->second, now);
  }
  return {};
}

void Hub::Run(const platform::Context& ctx) {
  if (shades_.empty()) return;
  driver::pollLoop(ctx, clock_, [this](const platform::Context& c) { return Poll(c); },
                   [this](const std::optional<platform::Error>& err) {
                     if (Report) Report(err);
                   },
                   kWaits);
}

Result<std::shared_ptr<Hub>> NewHub(std::shared_ptr<const Client> c, bridge::IDs& ids, platform::LogFunc logf,
                                    const Config& cfg, platform::Clock* clock) {
  auto h = std::make_shared<Hub>(Hub::Key(), std::move(c), std::move(logf), cfg, clock);
  if (!ValidSerial(cfg.Serial)) return h;
  const std::weak_ptr<Hub> weak = h;
  std::set<std::int64_t> seen;
  for (const ShadeConfig& sc : cfg.Shades) {
    if (!ValidID(sc.ID) || !seen.insert(sc.ID).second) continue;
    const std::string key = fmt::format("powerview:{}:{}", cfg.Serial, sc.ID);
    auto aid = ids.AID(key);
    if (!aid) return Fail(aid.error());
    auto mainBlock = ids.Block(key, "main");
    if (!mainBlock) return Fail(mainBlock.error());
    auto batteryBlock = ids.Block(key, "battery");
    if (!batteryBlock) return Fail(batteryBlock.error());

    auto s = std::make_unique<Hub::shade>();
    s->cfg = sc;
    s->name = sc.Name.empty() ? fmt::format("Shade {}", sc.ID) : sc.Name;
    s->cur = uint8Char("6D", {"pr", "ev"}, 0, 100, "percentage");
    s->tgt = uint8Char("7C", {"pr", "pw", "ev"}, 0, 100, "percentage");
    s->fault = uint8Char("77", {"pr", "ev"}, 0, 1);
    s->low = uint8Char("79", {"pr", "ev"}, 0, 1);
    Hub::shade* raw = s.get();
    s->tgt->OnWrite = [weak, raw](const pellow::hap::Value& v) -> Result<void> {
      auto hub = weak.lock();
      if (!hub) return Fail("powerview: the hub is stopped");
      return hub->move(*raw, lights::whole(asFloat(v), 0, 100));
    };

    auto cover = std::make_shared<pellow::hap::Service>();
    cover->Type = "8C";
    cover->Primary = true;
    cover->Chars = {pellow::hap::Name(s->name), s->cur, s->tgt, uint8Char("72", {"pr", "ev"}, 2, 2), s->fault};
    bridge::NumberInBlock(*cover, *mainBlock);
    auto battery = std::make_shared<pellow::hap::Service>();
    battery->Type = "96";
    if (cfg.Gen == 2) {
      s->lvl = uint8Char("68", {"pr", "ev"}, 0, 100, "percentage");
      battery->Chars.push_back(s->lvl);
    }
    battery->Chars.push_back(s->low);
    battery->Chars.push_back(uint8Char("8F", {"pr", "ev"}, 2, std::nullopt));
    bridge::NumberInBlock(*battery, *batteryBlock);

    auto acc = std::make_shared<pellow::hap::Accessory>(*aid);
    acc->Services.push_back(lights::info(s->name, "Hunter Douglas",
                                         cfg.Gen == 3 ? "PowerView Gen 3 Shade" : "PowerView Shade",
                                         fmt::format("{}-{}", cfg.Serial, sc.ID), "1.0.0"));
    acc->Services.push_back(std::move(cover));
    acc->Services.push_back(std::move(battery));
    h->Accessories.push_back(std::move(acc));
    h->shades_.push_back(std::move(s));
  }
  return h;
}

}  // namespace brivanta::drivers::powerview
