/*
 * Turns Home's writes into edits of the unit's state, and the unit's answers into HeaterCooler
 * values. NewDevice builds the accessory and hooks each written characteristic to an edit, which
 * change applies to a copy of the known state and sends. Run calls Poll on a fixed beat; polls and
 * writes both end in show, which stores the state and publishes it. Writes hold the device's lock
 * across the exchange while a poll queries without it, so a generation count tells a poll that a
 * write has overtaken its answer.
 */
#include "internal/drivers/midea/hap.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::midea {

namespace hap = pellow::hap;
using platform::Fail;
using platform::Result;

namespace {

constexpr climate::Range kSetpoints{16, 30};
constexpr auto kEvery = std::chrono::seconds(30);
// Counts failures in a row: two lost polls leave the accessory reachable, the third marks it
// unreachable, and one good answer starts again from 0.
constexpr int kMissesUntilUnreachable = 3;

// A written value as a whole number: an integer as it is, a real cut toward
// zero, anything else -1.
std::int64_t wholeOf(const hap::Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    // NaN passes through clamp unchanged and has no integer value, so it goes first. The clamp
    // bounds lie just inside the int64 range, which keeps the cast defined for huge reals and
    // infinities.
    if (std::isnan(*d)) return -1;
    return static_cast<std::int64_t>(std::clamp(*d, -9.2e18, 9.2e18));
  }
  return -1;
}

// Empty for anything but a number, so each caller picks its own fallback: thresholdEdit uses 0,
// speedEdit makes no edit.
std::optional<double> realOf(const hap::Value& v) {
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

// Writes are not tied to the HomeKit connection; the client bounds each.
const platform::Context& writeContext() {
  static const platform::Context bg = platform::Context::Background();
  return bg;
}

}  // namespace

Edit activeEdit(const hap::Value& v) {
  // Only 1 turns the unit on: 1.7 is cut to 1 and does, while the text "1" reads as -1 and
  // switches it off.
  return [on = wholeOf(v) == 1](State& s) { s.Power = on; };
}

Edit targetEdit(const hap::Value& v) {
  const std::int64_t t = wholeOf(v);
  // The unit's modes are numbered differently from Home's targets. A target outside the three,
  // such as 9, leaves mode 0 in the state handed to Set.
  const int mode = t == climate::kAuto ? 1 : t == climate::kHeat ? 4 : t == climate::kCool ? 2 : 0;
  return [mode](State& s) { s.Mode = mode; };
}

Edit thresholdEdit(const hap::Value& v) {
  return [t = realOf(v).value_or(0)](State& s) { s.Target = t; };
}

std::optional<Edit> speedEdit(const hap::Value& v) {
  const auto r = realOf(v);
  // Written as a negated >= so that NaN, which fails every comparison, is refused along with
  // speeds below 1.
  if (!r || !(*r >= 1)) return std::nullopt;
  // Capping before the rounding keeps the cast in range: 130 gives 100, 55.5 gives 56.
  return [fan = static_cast<int>(climate::roundHalfAway(std::min(*r, 100.0)))](State& s) { s.Fan = fan; };
}

HomeDevice::HomeDevice(Key, Client c, platform::LogFunc logf, platform::Clock& clock)
    : c_(std::move(c)),
      logf_(logf ? std::move(logf) : platform::LogFunc([](std::string_view) {})),
      clock_(clock) {}

void HomeDevice::show(const State& s) {
  st_ = s;
  known_ = true;
  climate::State v;
  v.On = s.Power;
  const climate::Target target = s.Mode == 2 ? climate::kCool : s.Mode == 4 ? climate::kHeat : climate::kAuto;
  v.Target = target;
  if (s.Power) {
    v.Current = target == climate::kCool   ? climate::kCooling
                : target == climate::kHeat ? climate::kHeating
                                           : climate::kIdle;
  }
  // A NaN indoor value means no reading; Temp stays unset and the temperature shown before
  // remains. The fan check below does the same for 102, which is no percentage.
  if (!std::isnan(s.Indoor)) v.Temp = climate::thermometer(s.Indoor);
  v.Cool = v.Heat = s.Target;
  if (s.Fan >= 1 && s.Fan <= 100) v.Speed = s.Fan;
  // SetValue: a change the unit made on its own, or a write's answer that
  // differs from what was written, reaches controllers as an event.
  climate::Show(hc_, v);
}

Result<void> HomeDevice::Poll(const platform::Context& ctx) {
  std::uint64_t gen = 0;
  {
    std::lock_guard lk(mu_);
    // Taken before the query goes out, so any write that finishes from here on changes gen_ and
    // makes this poll's answer stale.
    gen = gen_;
  }
  auto st = c_.Query(ctx);
  std::lock_guard lk(mu_);
  if (!st) {
    if (++missed_ >= kMissesUntilUnreachable) Accessory->SetReachable(false);
    return Fail(st.error());
  }
  missed_ = 0;
  Accessory->SetReachable(true);
  // A stale answer still proves the unit reachable, but showing it would undo the write in Home
  // and in st_.
  if (gen == gen_) show(*st);
  return {};
}

void HomeDevice::Run(const platform::Context& ctx) {
  // A beat of kEvery, not a pause after each poll: a unit that takes its
  // whole request time to fail is still asked every 30 s. Nothing pokes it.
  platform::Chan<bool> never(1);
  driver::pollOnTicksAndPokes(ctx, clock_, kEvery, never, [this](const platform::Context& c) -> Result<void> {
    auto r = Poll(c);
    // A poll that fails because ctx ended says nothing about the unit, so it isn't reported.
    if (Report && !c.Done()) Report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
    return r;
  });
}

Result<void> HomeDevice::change(const Edit& edit) {
  std::lock_guard lk(mu_);
  auto fail = [&](const platform::Error& err) -> Result<void> {
    logf_(fmt::format("midea {}: {}", c_.ID, err.Text()));
    return Fail(platform::Error(hap::Status{hap::kUnableToCommunicate}));
  };
  if (!known_) {
    auto st = c_.Query(writeContext());
    if (!st) return fail(st.error());
    st_ = *st;
    known_ = true;
  }
  // The edit works on a copy: if Set fails, st_ still holds what the unit last answered.
  State next = st_;
  edit(next);
  if (next.Fan == 0) next.Fan = 102;
  auto got = c_.Set(writeContext(), next);
  if (!got) return fail(got.error());
  ++gen_;
  show(*got);
  return {};
}

Result<std::shared_ptr<HomeDevice>> NewDevice(Client c, const std::string& name, const std::string& model,
                                              bridge::IDs& ids, platform::LogFunc logf, platform::Clock* clock) {
  const std::string key = fmt::format("midea:{}", c.ID);
  auto block = ids.Block(key, "ac");
  if (!block) return Fail(block.error());
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());
  // Read here because the next statement moves c away.
  const std::string serial = std::to_string(c.ID);
  auto d = std::make_shared<HomeDevice>(HomeDevice::Key(), std::move(c), std::move(logf),
                                        clock != nullptr ? *clock : platform::SystemClock());
  auto info = hap::NewInfo(
      {.Name = name, .Manufacturer = "Midea", .Model = model, .Serial = serial, .Firmware = "1.0.0", .Identify = nullptr});
  bridge::NumberInfo(*info);
  d->hc_ = climate::NewHeaterCooler(
      {.Name = name, .Cool = kSetpoints, .Heat = kSetpoints, .CoolStart = 24, .HeatStart = 24, .Fan = true});
  // The unit takes any whole percent, not the makers' usual steps of 20.
  d->hc_.Speed->Step = 1;
  // Its two states are given as ranges: the current one 0 to 3 without a
  // list of values, the target 0 to 2 besides its list.
  d->hc_.Current->ValidValues.clear();
  d->hc_.Current->Min = 0;
  d->hc_.Current->Max = 3;
  d->hc_.Current->Step = 1;
  d->hc_.Target->Min = 0;
  d->hc_.Target->Max = 2;
  d->hc_.Target->Step = 1;
  bridge::NumberInBlock(*d->hc_.Service, *block);
  d->Accessory = std::make_shared<hap::Accessory>(*aid);
  d->Accessory->Services = {std::move(info), d->hc_.Service};

  // A strong pointer would form a cycle, from device to accessory to service to handler and back,
  // and the device would never be freed.
  const std::weak_ptr<HomeDevice> weak = d;
  auto on = [weak](std::function<std::optional<Edit>(const hap::Value&)> make) {
    return [weak, make = std::move(make)](const hap::Value& v) -> Result<void> {
      auto dev = weak.lock();
      if (!dev) return Fail("midea: the unit is stopped");
      auto edit = make(v);
      if (!edit) return {};
      return dev->change(*edit);
    };
  };
  d->hc_.Active->OnWrite = on([](const hap::Value& v) -> std::optional<Edit> { return activeEdit(v); });
  d->hc_.Target->OnWrite = on([](const hap::Value& v) -> std::optional<Edit> { return targetEdit(v); });
  d->hc_.Cool->OnWrite = on([](const hap::Value& v) -> std::optional<Edit> { return thresholdEdit(v); });
  d->hc_.Heat->OnWrite = on([](const hap::Value& v) -> std::optional<Edit> { return thresholdEdit(v); });
  d->hc_.Speed->OnWrite = on(speedEdit);
  return d;
}

}  // namespace brivanta::drivers::midea
