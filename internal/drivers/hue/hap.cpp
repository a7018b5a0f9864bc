#include "internal/drivers/hue/hap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <span>
#include <utility>
#include <variant>

#include <fmt/core.h>

#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"
#include "pellow/hap/value.h"
#include "platform/rounding.h"
#include "platform/strings.h"

namespace brivanta::drivers::hue {

namespace {

using namespace std::chrono_literals;
using platform::Fail;
using platform::Result;

// Kept starts and run times are counted from 2025-01-01 00:00:00 UTC, so the
// numbers fit the settings store long after 2038.
constexpr std::int64_t kEpoch2025 = 1735689600;
// The largest Unix time the older ":started" setting holds.
constexpr std::int64_t kMaxLegacy = 2147483647;
constexpr auto kWatchEvery = 30s;
constexpr auto kFollowUpAfter = 20s;
// A carried-on run counts as resumed (the lamps have been left to themselves
// for a while) only this far past its start.
constexpr auto kResumedAfter = 120s;

constexpr const char* kDriftType = "E80FE5C8-8D7B-4DF1-AC66-85A42402E600";
constexpr const char* kStartedType = "E80FE5C8-8D7B-4DF1-AC66-85A42402E601";
constexpr const char* kLengthType = "E80FE5C8-8D7B-4DF1-AC66-85A42402E602";

std::int64_t fadeUnixSeconds(platform::Clock::WallTime t) {
  return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
}

platform::Clock::WallTime fadeFromUnix(std::int64_t s) {
  return platform::Clock::WallTime(std::chrono::duration_cast<platform::Clock::WallTime::duration>(
      std::chrono::seconds(s)));
}

}  // namespace

std::shared_ptr<pellow::hap::Characteristic> Drift(std::int64_t percentage) {
  auto c = pellow::hap::NewChar(kDriftType, "uint8", {"pr", "pw", "ev"}, percentage);
  c->Unit = "percentage";
  c->Min = 0;
  c->Max = 100;
  c->Step = 1;
  return c;
}

std::shared_ptr<pellow::hap::Characteristic> Started() {
  return pellow::hap::NewChar(kStartedType, "uint32", {"pr", "ev"}, std::int64_t{0});
}

std::shared_ptr<pellow::hap::Characteristic> Length(std::chrono::nanoseconds window) {
  auto c = pellow::hap::NewChar(kLengthType, "uint32", {"pr"},
                                std::chrono::duration_cast<std::chrono::seconds>(window).count());
  c->Unit = "seconds";
  return c;
}

Device::Device(Key, std::string key, const Fade& fade, IDs& ids, RunFunc run, platform::LogFunc logf,
               platform::Clock& clock)
    : key_(std::move(key)), fade_(fade), ids_(ids), run_(std::move(run)), logf_(std::move(logf)), clock_(clock) {}

Device::~Device() {
  platform::CancelFunc end;
  {
    std::lock_guard lk(mu_);
    end = endLife_;
  }
  // Ends the running fade, the watch and a pending follow-up; the run's end
  // then leaves the kept start, as when the program stops.
  if (end) end();
  tasks_.Cancel();
  tasks_.Wait();
}

double Device::wander() const { return static_cast<double>(driftPct_.load()) / 100.0 * 0.1; }

void Device::log(std::string_view line) const {
  if (logf_) logf_(fmt::format("hue {}: {}", fade_.Name, line));
}

Result<std::shared_ptr<Device>> NewDevice(std::string_view bridgeID, IDs& ids, RunFunc run, platform::LogFunc logf,
                                          const Fade& fade, platform::Clock* clock) {
  std::string key = fmt::format("hue:{}:fade:{}", bridgeID, fade.Name);
  auto d = std::make_shared<Device>(Device::Key{}, key, fade, ids, std::move(run), std::move(logf),
                                    clock != nullptr ? *clock : platform::SystemClock());

  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  auto block = ids.Block(key, "switch");
  if (!block) return Fail(block.error());

  auto acc = std::make_shared<pellow::hap::Accessory>(*aid);
  auto info = pellow::hap::NewInfo({.Name = fade.Name,
                                    .Manufacturer = "Brivanta",
                                    .Model = "Hue Fade",
                                    .Serial = key,
                                    .Firmware = "1.0",
                                    .Identify = {}});
  bridge::NumberInfo(*info);
  acc->Services.push_back(info);

  auto sw = std::make_shared<pellow::hap::Service>();
  sw->Type = "49";
  sw->Primary = true;
  sw->Chars.push_back(pellow::hap::Name(fade.Name));
  d->on_ = pellow::hap::On();
  sw->Chars.push_back(d->on_);
  if (fade.Coloured()) {
    const double def = std::round(std::min(fade.Wander, 0.1) / 0.1 * 100.0);
    const std::int64_t kept = ids.Setting(key + ":drift", static_cast<std::int64_t>(def));
    const std::int64_t pct = std::clamp<std::int64_t>(kept, 0, 100);
    d->driftPct_.store(pct);
    d->drift_ = Drift(pct);
    sw->Chars.push_back(d->drift_);
  }
  d->started_ = Started();
  sw->Chars.push_back(d->started_);
  sw->Chars.push_back(Length(fade.Window()));
  bridge::NumberInBlock(*sw, *block);
  acc->Services.push_back(sw);

  std::weak_ptr<Device> weak = d;
  d->on_->OnWrite = [weak](const pellow::hap::Value& v) -> Result<void> {
    auto self = weak.lock();
    if (!self) return Fail(pellow::hap::Status{pellow::hap::kBusy});
    const bool* b = std::get_if<bool>(&v);
    return self->set(b != nullptr && *b);
  };
  if (d->drift_) {
    d->drift_->OnWrite = [weak](const pellow::hap::Value& v) -> Result<void> {
      auto self = weak.lock();
      if (!self) return Fail(pellow::hap::Status{pellow::hap::kBusy});
      const std::int64_t* n = std::get_if<std::int64_t>(&v);
      return self->setDrift(n != nullptr ? *n : 0);
    };
  }
  d->Accessory = std::move(acc);
  return d;
}

void Device::Run(const platform::Context& ctx) {
  std::lock_guard lk(mu_);
  if (parent_) return;
  parent_ = ctx;
  auto [life, end] = platform::WithCancel(ctx);
  life_ = life;
  endLife_ = end;
  // Nobody else need hold the device while its accessory is served: the
  // context holds it until the program stops.
  if (auto self = weak_from_this().lock()) ctx.OnDone([self] {});

  if (!fade_.At.empty()) (void)tasks_.Go("hue watch " + fade_.Name, [this, life] { watch(life); });

  const auto kept = keptStart();
  if (!kept) return;
  const WallTime start = fadeFromUnix(*kept);
  const auto span = clock_.Wall() - start;
  if (span >= WallTime::duration::zero() && span < fade_.Window()) {
    log(fmt::format("carrying on the fade started {} ago", platform::FormatDuration(platform::RoundSecond(span))));
    keepRan(start);
    // A run that cannot start keeps its start, as when the program stops.
    (void)beginLocked(start, false);
    return;
  }
  if (auto r = keepStart(0); !r) log(fmt::format("clearing the fade's start: {}", r.error().Text()));
}

Result<void> Device::set(bool on) {
  std::lock_guard lk(mu_);
  if (!parent_) return Fail(pellow::hap::Status{pellow::hap::kBusy});
  if (on) {
    if (cancel_) return {};
    const WallTime now = clock_.Wall();
    const std::int64_t ranBefore = ids_.Setting(key_ + ":ran", 0);
    if (auto r = keep(fadeUnixSeconds(now), fadeUnixSeconds(now) - kEpoch2025); !r) return r;
    log("switched on in Home; starting the fade");
    if (!beginLocked(now, true)) {
      // Home is told the switch didn't go on, so nothing may carry the fade
      // on at the next start-up either.
      unkeepLocked(ranBefore);
      return Fail(pellow::hap::Status{pellow::hap::kBusy});
    }
    return {};
  }
  if (cancel_) {
    log("switched off in Home; stopping the fade");
    cancel_();
    cancel_ = nullptr;
    confirmSoonLocked(gen_);
  }
  started_->SetValue(std::int64_t{0});
  return keepStart(0);
}

Result<void> Device::setDrift(std::int64_t pct) {
  pct = std::clamp<std::int64_t>(pct, 0, 100);
  if (auto r = ids_.SetSetting(key_ + ":drift", pct); !r) return r;
  const std::int64_t was = driftPct_.exchange(pct);
  if (drift_) drift_->SetValue(pct);
  if (was != pct) log(fmt::format("colour drift set to {}% in Home", pct));
  return {};
}

bool Device::beginLocked(WallTime start, bool byHome) {
  auto [ctx, cancel] = platform::WithCancel(life_);
  cancel_ = cancel;
  const std::uint64_t gen = ++gen_;
  on_->SetValue(true);
  started_->SetValue(fadeUnixSeconds(start));
  const WallTime activeBefore = active_;
  active_ = clock_.Wall();

  const auto span = clock_.Wall() - start;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(span) - fade_.LeadIn;
  const bool resumed = !byHome && span > kResumedAfter;
  const bool started = tasks_.Go("hue fade " + fade_.Name, [this, ctx, gen, elapsed, resumed] {
    Result<void> res;
    try {
      res = run_(ctx, elapsed, resumed, [this] { return wander(); });
    } catch (const std::exception& e) {
      res = Fail(fmt::format("stopped: {}", e.what()));
    } catch (...) {
      res = Fail("stopped: unknown exception");
    }
    finish(gen, ctx, res);
  });
  if (!started) {
    // No thread for the run, or the device is going away: the switch goes
    // back off, and the caller decides what becomes of the kept start.
    cancel();
    cancel_ = nullptr;
    active_ = activeBefore;
    on_->SetValue(false);
    started_->SetValue(std::int64_t{0});
  }
  return started;
}

void Device::unkeepLocked(std::int64_t ranBefore) {
  const auto r = keep(0, ranBefore);
  log("the fade couldn't start; its switch stays off in Home");
  if (!r) log(fmt::format("clearing the fade's start: {}", r.error().Text()));
}

void Device::finish(std::uint64_t gen, const platform::Context& runCtx, const Result<void>& res) {
  std::lock_guard lk(mu_);
  active_ = clock_.Wall();
  // A newer run owns the switch now, or the program is stopping: then the
  // kept start stays, so the next start-up carries the fade on.
  if (gen != gen_ || life_.Done()) return;
  if (!res) {
    if (platform::Is(res.error(), light::ErrSwitchedOff)) {
      log("lamp switched off by hand; the fade's switch is off in Home");
    } else if (!runCtx.Done()) {
      log(fmt::format("fade failed: {}", res.error().Text()));
    }
  } else {
    log("fade finished");
  }
  if (cancel_) cancel_();
  cancel_ = nullptr;
  on_->SetValue(false);
  started_->SetValue(std::int64_t{0});
  if (auto r = keep(0, fadeUnixSeconds(active_) - kEpoch2025); !r) {
    log(fmt::format("clearing the fade's start: {}", r.error().Text()));
  }
}

void Device::confirmSoonLocked(std::uint64_t gen) {
  if (!Confirm || !parent_) return;
  const platform::Context life = life_;
  (void)tasks_.Go("hue follow-up " + fade_.Name, [this, gen, life] {
    if (!clock_.Sleep(life, kFollowUpAfter)) return;
    {
      std::lock_guard lk(mu_);
      if (gen != gen_ || cancel_) return;
    }
    auto sent = Confirm(life);
    if (!sent) {
      log(fmt::format("could not send the room-wide off: {}", sent.error().Text()));
    } else if (*sent) {
      log("sent the room-wide off after Home's");
    }
  });
}

void Device::watch(const platform::Context& ctx) {
  auto next = clock_.Now() + kWatchEvery;
  while (clock_.SleepUntil(ctx, next)) {
    catchUp();
    next += kWatchEvery;
    // Ticks missed while catching up are dropped, not run back to back.
    if (const auto now = clock_.Now(); next <= now) next = now + kWatchEvery;
  }
}

void Device::catchUp() {
  std::lock_guard lk(mu_);
  const WallTime now = clock_.Wall();
  if (!parent_ || life_.Done()) return;
  if (cancel_) {
    active_ = now;
    return;
  }
  const auto due = fade_.Due(now, Loc);
  if (!due) return;
  // The fade ran, or was running, at or after the scheduled start.
  if (const auto ran = ranAt(); ran && *ran >= *due) return;
  if (active_ >= *due) return;
  const std::int64_t ranBefore = ids_.Setting(key_ + ":ran", 0);
  if (auto r = keep(fadeUnixSeconds(*due), fadeUnixSeconds(*due) - kEpoch2025); !r) {
    log(fmt::format("keeping the fade's start: {}", r.error().Text()));
    return;
  }
  log(fmt::format("Home didn't turn it on at {}; starting the fade {} late", fade_.At,
                  platform::FormatDuration(platform::RoundSecond(now - *due))));
  // Not started: the next tick tries again.
  if (!beginLocked(*due, true)) unkeepLocked(ranBefore);
}

std::optional<std::int64_t> Device::keptStart() {
  const std::int64_t legacy = ids_.Setting(key_ + ":started", 0);
  const std::int64_t recent = ids_.Setting(key_ + ":started2025", 0);
  std::int64_t t = legacy;
  if (recent != 0) {
    const std::int64_t full = recent + kEpoch2025;
    // A program that knew only ":started" may have written it since.
    if (full > kMaxLegacy || full == legacy) t = full;
  }
  if (t == 0) return std::nullopt;
  return t;
}

Result<void> Device::keepStart(std::int64_t unix) { return keep(unix, std::nullopt); }

Result<void> Device::keep(std::int64_t unix, std::optional<std::int64_t> ran2025) {
  const std::string recent = key_ + ":started2025";
  const std::string legacy = key_ + ":started";
  const std::string ran = key_ + ":ran";
  std::array<IDs::Value, 3> v{{{recent, 0}, {legacy, 0}, {ran, ran2025.value_or(0)}}};
  if (unix != 0) {
    v[0].v = unix - kEpoch2025;
    v[1].v = unix <= kMaxLegacy ? unix : 0;
  }
  // One save for all of them: each start and end of a run is one write of
  // the bridge's file, made under the switch's lock.
  return ids_.SetSettings(std::span(v.data(), ran2025 ? 3 : 2));
}

void Device::keepRan(WallTime t) {
  if (auto r = ids_.SetSetting(key_ + ":ran", fadeUnixSeconds(t) - kEpoch2025); !r) {
    log(fmt::format("noting when the fade ran: {}", r.error().Text()));
  }
}

std::optional<Device::WallTime> Device::ranAt() {
  const std::int64_t v = ids_.Setting(key_ + ":ran", 0);
  if (v == 0) return std::nullopt;
  return fadeFromUnix(v + kEpoch2025);
}

}  // namespace brivanta::drivers::hue
