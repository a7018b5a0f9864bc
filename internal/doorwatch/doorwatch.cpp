/*
 * Turns doorwatch.json into HomeKit accessories and runs their countdowns. Parse checks the text,
 * New builds the accessories and ties each door's two switches to observe and confirmed, and Tick,
 * driven by Run, moves the contact sensors as time passes. The write handlers and Tick meet in the
 * doors' timers, under one mutex. A door opens through its start switch, becomes elapsed only
 * through Tick, and returns to closed from either state when that switch goes off.
 */
#include "internal/doorwatch/doorwatch.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "platform/duration.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/json_record.h"
#include "platform/strings.h"
#include "platform/unicode_space.h"

namespace brivanta::doorwatch {

namespace {

constexpr std::string_view kFile = "doorwatch.json";
constexpr std::chrono::seconds kReadyAfter{60};
constexpr std::chrono::seconds kTick{1};

using pellow::hap::CharPtr;

// An accessory of the reminders: information, a contact sensor and, for the
// doors' accessories, a switch.
platform::Result<std::shared_ptr<pellow::hap::Accessory>> makeAccessory(bridge::IDs& ids, const std::string& key,
                                                                        const std::string& name, CharPtr contact,
                                                                        CharPtr sw) {
  auto info = pellow::hap::NewInfo({.Name = name,
                                    .Manufacturer = "Brivanta",
                                    .Model = "Door Reminder",
                                    .Serial = key,
                                    .Firmware = "1.0",
                                    .Identify = {}});
  bridge::NumberInfo(*info);

  auto service = [&](const char* type, const char* block, std::string label,
                     CharPtr c) -> platform::Result<std::shared_ptr<pellow::hap::Service>> {
    // Sensor and switch ask for blocks of their own under the accessory's key, so their numbers do
    // not depend on each other. With blocks 1 and 2 the services are numbered 16 and 32.
    auto b = ids.Block(key, block);
    if (!b) return platform::Fail(b.error());
    auto s = std::make_shared<pellow::hap::Service>();
    s->Type = type;
    s->Chars = {pellow::hap::Name(std::move(label)), std::move(c)};
    bridge::NumberInBlock(*s, *b);
    return s;
  };

  auto acc = std::make_shared<pellow::hap::Accessory>();
  acc->Services.push_back(info);
  auto sensor = service("80", "contact", name, std::move(contact));
  if (!sensor) return platform::Fail(sensor.error());
  (*sensor)->Primary = true;
  acc->Services.push_back(*sensor);
  // Ready passes no switch and ends up with two services, information and sensor; a door's
  // accessories have three.
  if (sw) {
    auto s = service("49", "switch", name + " Switch", std::move(sw));
    if (!s) return platform::Fail(s.error());
    acc->Services.push_back(*s);
  }
  auto aid = ids.AID(key);
  if (!aid) return platform::Fail(aid.error());
  acc->AID = *aid;
  return acc;
}

// Whether name is empty or only white space, as Unicode counts it.
bool blankName(std::string_view name) {
  // An empty name never enters the loop and so counts as blank; otherwise the first character that
  // is not white space decides.
  for (std::size_t i = 0; i < name.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = platform::DecodeUTF8(name, i, cp);
    if (n == 0) return false;  // a stray byte is something
    if (!platform::IsUnicodeSpace(cp)) return false;
    i += n;
  }
  return true;
}

}  // namespace

platform::Result<Config> Parse(std::string_view data) {
  auto j = platform::json::ParseOrdered(data);
  if (!j) return platform::Fail(platform::Wrapf(j.error(), "{}: {}", kFile, j.error().Text()));
  Config cfg;
  auto d = platform::json::Decode(*j, {{"delay", &cfg.Delay}, {"doors", &cfg.Doors}},
                                  {.unknown = platform::json::Unknown::kRefuse});
  if (!d) return platform::Fail(platform::Wrapf(d.error(), "{}: {}", kFile, d.error().Text()));

  // A missing "delay" leaves the text empty, which the duration parser refuses, so the key needs
  // no check of its own.
  auto delay = platform::ParseDuration(cfg.Delay);
  if (!delay) return platform::Fail(platform::Wrapf(delay.error(), "{}: delay: {}", kFile, delay.error().Text()));
  if (*delay < std::chrono::minutes(1)) return platform::Fail(fmt::format("{}: delay must be at least a minute", kFile));
  cfg.delay = *delay;

  for (std::size_t i = 0; i < cfg.Doors.size(); ++i) {
    const std::string& name = cfg.Doors[i];
    // Only the entries before i are searched, so a name does not match itself. The comparison is
    // exact: "Garage" and "garage" are two doors. Names must differ because the accessories'
    // numbering keys are built from them.
    const bool repeated = std::find(cfg.Doors.begin(), cfg.Doors.begin() + static_cast<std::ptrdiff_t>(i), name) !=
                          cfg.Doors.begin() + static_cast<std::ptrdiff_t>(i);
    if (blankName(name) || repeated) {
      return platform::Fail(fmt::format("{}: door names must be set and different", kFile));
    }
  }
  if (cfg.Doors.empty()) return platform::Fail(fmt::format("{}: no doors", kFile));
  return cfg;
}

platform::Result<std::optional<Config>> Load(const std::string& path) {
  auto data = platform::ReadFile(path);
  if (!data) {
    if (platform::Is(data.error(), platform::ErrNotExist)) return std::optional<Config>{};
    return platform::Fail(data.error());
  }
  auto cfg = Parse(*data);
  if (!cfg) return platform::Fail(cfg.error());
  return std::optional<Config>(std::move(*cfg));
}

void Timer::Tick(platform::Clock::Time now) {
  // The bound is inclusive: with a Delay of 10 minutes and a door opened at 0:00, a tick at 9:59
  // changes nothing and one at 10:00 sets Elapsed. Clearing it is left to observe.
  if (OpenedAt && now - *OpenedAt >= Delay) Elapsed = true;
}

Reminders::Reminders(Key, platform::LogFunc logf, platform::Clock& clock)
    : logf_(std::move(logf)), clock_(clock), started_(clock.Now()) {}

platform::Result<std::shared_ptr<Reminders>> Reminders::New(Config cfg, bridge::IDs& ids, platform::LogFunc logf,
                                                            platform::Clock* clock) {
  auto r = std::make_shared<Reminders>(Key{}, std::move(logf), clock != nullptr ? *clock : platform::SystemClock());
  // The handlers are stored in characteristics that the Reminders itself owns; a shared pointer in
  // them would form a cycle and keep it alive for good.
  std::weak_ptr<Reminders> weak = r;

  r->ready_ = pellow::hap::ContactState();
  auto ready = makeAccessory(ids, "doorwatch:ready", "Door Reminder Ready", r->ready_, nullptr);
  if (!ready) return platform::Fail(ready.error());
  r->Accessories.push_back(*ready);

  r->doors_.reserve(cfg.Doors.size());
  for (std::size_t i = 0; i < cfg.Doors.size(); ++i) {
    door d{.name = cfg.Doors[i],
           .timer = Timer{.Delay = cfg.delay, .OpenedAt = std::nullopt, .Elapsed = false},
           .start = pellow::hap::On(),
           .confirm = pellow::hap::On(),
           .elapsed = pellow::hap::ContactState(),
           .alert = pellow::hap::ContactState()};
    // The handler finds its door by index, which holds because the doors are appended in the order
    // of cfg.Doors and the list does not change after New. Any value but true counts as closed.
    d.start->OnWrite = [weak, i](const pellow::hap::Value& v) -> platform::Result<void> {
      if (auto self = weak.lock()) self->observe(i, v == pellow::hap::Value(true));
      return {};
    };
    d.confirm->OnWrite = [weak, i](const pellow::hap::Value& v) -> platform::Result<void> {
      auto self = weak.lock();
      if (!self) return platform::Fail(pellow::hap::Status{pellow::hap::kUnableToCommunicate});
      return self->confirmed(i, v == pellow::hap::Value(true));
    };
    // "Garage" gives "doorwatch:door:Garage:timer" and "doorwatch:door:Garage:alert". These texts
    // are the numbering keys and the serial numbers, so changing their form would ask for new
    // numbers for every door.
    const std::string base = "doorwatch:door:" + d.name + ":";
    auto timer = makeAccessory(ids, base + "timer", d.name + " Timer", d.elapsed, d.start);
    if (!timer) return platform::Fail(timer.error());
    auto left = makeAccessory(ids, base + "alert", d.name + " Left Open", d.alert, d.confirm);
    if (!left) return platform::Fail(left.error());
    r->Accessories.push_back(*timer);
    r->Accessories.push_back(*left);
    r->doors_.push_back(std::move(d));
  }
  return r;
}

void Reminders::observe(std::size_t i, bool open) {
  std::lock_guard lk(mu_);
  door& d = doors_[i];
  if (open) {
    // A door already open keeps its first time: the automation may turn the
    // switch on again without restarting the delay.
    if (!d.timer.OpenedAt) d.timer.OpenedAt = clock_.Now();
    return;
  }
  // Tick only ever raises the elapsed sensor, so closing has to lower it here, along with the
  // alert and the Left Open switch. Without the reset of OpenedAt the next tick could set Elapsed
  // again.
  d.timer.OpenedAt.reset();
  d.timer.Elapsed = false;
  d.elapsed->SetValue(0);
  d.alert->SetValue(0);
  d.confirm->SetValue(false);
}

platform::Result<void> Reminders::confirmed(std::size_t i, bool on) {
  std::lock_guard lk(mu_);
  door& d = doors_[i];
  // Turning on is refused until a tick has marked the door elapsed, even if the delay has passed
  // since the last tick. Turning off is accepted in any state and leaves Elapsed alone, so the
  // switch can be turned on again.
  if (on && !d.timer.Elapsed) return platform::Fail(pellow::hap::Status{pellow::hap::kInvalidValue});
  if (on && logf_) logf_(fmt::format("doorwatch: {} left open", d.name));
  d.alert->SetValue(on ? 1 : 0);
  return {};
}

void Reminders::Tick() {
  std::lock_guard lk(mu_);
  const platform::Clock::Time now = clock_.Now();
  for (door& d : doors_) {
    d.timer.Tick(now);
    if (d.timer.Elapsed) d.elapsed->SetValue(1);
  }
  // Counted from construction, not from the start of Run; later ticks just write the same value
  // again.
  if (now - started_ >= kReadyAfter) ready_->SetValue(1);
}

void Reminders::Run(const platform::Context& ctx) {
  // Each tick is due one second after the previous due time, not after the work ends, so short
  // delays do not add up. If the tick due at 10 s ends at 13.5 s, the next is due at 13.5 s and
  // the one after at 14.5 s; those for 11 to 13 s are dropped.
  platform::Clock::Time next = clock_.Now() + kTick;
  while (clock_.SleepUntil(ctx, next)) {
    Tick();
    // Like a ticker, a late tick is not made up for with a burst of them.
    next = std::max(next + kTick, clock_.Now());
  }
}

}  // namespace brivanta::doorwatch
