// Ring's location modes and intercoms (through the cloud) and the lighting
// bridge's lights, water valves, freeze sensors and thermostats (through a
// location's hub socket) in Home.
#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/bridge/ids.h"
#include "internal/bridge/numbering.h"
#include "internal/drivers/ring/client.h"
#include "internal/drivers/ring/hap_account.h"
#include "pellow/hap/chars.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::ring {

namespace hap = pellow::hap;
using namespace std::chrono_literals;
using platform::Fail;
using platform::Result;

namespace {

constexpr auto kUnlockPending = 30s;  // shown unlocked while Ring is asked
constexpr auto kUnlockShown = 5s;     // shown unlocked once Ring opened it
constexpr auto kBellQuiet = 15s;      // rings closer than this are one ring
constexpr int kLowBattery = 20;

hap::Status refused(std::int64_t code) { return hap::Status{code}; }

// The mode to send for a target state written to a mode's security system.
std::string modeOf(std::optional<std::int64_t> state) {
  // This mirrors ModeState for the three states Home may set. State 2 (night), or a value that is
  // no whole number, gives an empty string, which modeWrite refuses.
  if (state == 0) return "home";
  if (state == 1) return "away";
  if (state == 3) return "disarmed";
  return "";
}

// A thermostat's mode as Target Heating Cooling State; none leaves it.
std::optional<std::int64_t> targetMode(const std::string& mode) {
  // "aux" is shown as heat, so Home cannot tell the two apart. An unknown mode gives nothing, and
  // updateHubMore then leaves the shown target alone.
  if (mode == "off") return 0;
  if (mode == "heat" || mode == "aux") return 1;
  if (mode == "cool") return 2;
  return std::nullopt;
}

}  // namespace

// Narrows Home's 10 to 38 range to what the thermostat reports and never widens it: a minimum of 4
// stays 10, a maximum of 40 stays 38, and a maximum of 0 or less is ignored. The result must keep
// lo <= hi, because updateHubMore passes it to std::clamp. A minimum of 25 with a maximum of 20
// gives 20 to 20.
SetPointLimits ThermostatLimits(const LocDevice* d) {
  SetPointLimits l;
  if (d == nullptr) return l;
  if (d->SetPointMin && *d->SetPointMin > 10) l.lo = *d->SetPointMin;
  if (d->SetPointMax && *d->SetPointMax > 0 && *d->SetPointMax < 38) l.hi = *d->SetPointMax;
  // A hub whose lowest set point lies above its highest (or above Home's 38)
  // still leaves one value to write and to show: the upper limit.
  l.lo = std::min(l.lo, l.hi);
  return l;
}

// Works out whether the thermostat is running from the gap between reading and set point, which
// must be at least 0.1. Heat at 20.5 with 21 set gives 1, cool at 22 with 21 set gives 2, and heat
// at 21 with 21 set gives 0. A missing value or an exact 0 counts as no reading and shows idle.
std::int64_t HeatingCooling(const std::string& mode, std::optional<double> temp, std::optional<double> setPoint) {
  if (mode == "off" || !temp || !setPoint || *temp == 0 || *setPoint == 0) return 0;
  const double diff = *temp - *setPoint;
  if (diff >= 0.1 && mode == "cool") return 2;
  if (diff <= -0.1 && (mode == "heat" || mode == "aux")) return 1;
  return 0;
}

// A mode this code does not know shows as disarmed (3), the same as "disarmed" itself.
std::int64_t ModeState(const std::string& mode) {
  if (mode == "away") return 1;
  if (mode == "home") return 0;
  return 3;
}

// Builds the accessory for one item and records its services in svc, extra and the battery table,
// where the update methods and pressBell look them up by the item's key. A failed number or block
// ends the build with that error. The write handlers capture the item by value, so they do not
// depend on the caller's reference.
Result<std::shared_ptr<hap::Accessory>> Account::buildMore(IDs& ids, ServicePtr info, const Item& it) {
  const std::string key = it.Key();
  const std::string& k = it.Kind;
  auto aid = ids.AID(key);
  if (!aid) return Fail(aid.error());

  ServicePtr main, second;
  std::string secondBlock;
  if (k == "mode") {
    main = newService("7E", true,
                      {hap::Name(it.Name), hap::SecurityCurrentState(), hap::SecurityTargetState({0, 1, 3})});
    main->Char("67")->OnWrite = handler([it](Account& a, const hap::Value& v) { return a.modeWrite(v, it); });
  } else if (k == "intercom") {
    auto current = hap::LockCurrentState();
    // Both lock states start at 1 (locked), matching what updateMore shows whenever no unlock is
    // running.
    current->Update(1);
    auto target = hap::LockTargetState();
    target->Update(1);
    main = newService("45", true, {hap::Name(it.Name), current, target});
    target->OnWrite = handler([it](Account& a, const hap::Value& v) { return a.intercomWrite(v, it); });
    second = newService("121", false, {hap::Name(it.Name), hap::SwitchEvent({0})});
    secondBlock = "doorbell";
  } else if (k == "beam" || k == "beam-dimmer") {
    auto on = hap::On();
    main = newService("43", true, {hap::Name(it.Name), on});
    on->OnWrite = handler([it](Account& a, const hap::Value& v) {
      // Off is sent as the "default" light mode, not as an explicit off.
      const platform::json::OrderedJson data = {{"lightMode", writtenOn(v) ? "on" : "default"}};
      return a.hubCommand(it, "light-mode.set", &data);
    });
    if (k == "beam-dimmer") {
      auto bri = hap::Brightness();
      // Brightness has to join the service before NumberInBlock runs below, or it would get no
      // instance number.
      main->Chars.push_back(bri);
      bri->OnWrite = handler([it](Account& a, const hap::Value& v) { return a.hubSet(it, {{"level", levelOf(v)}}); });
    }
    if (it.Motion) {
      second = newService("85", false, {hap::Name(it.Name + " Motion"), hap::MotionDetected()});
      secondBlock = "motion";
    }
  } else if (k == "valve") {
    auto active = hap::Active();
    main = newService("D0", true, {hap::Name(it.Name), active, hap::InUse(), hap::ValveType(0), hap::StatusFault()});
    active->OnWrite = handler([it](Account& a, const hap::Value& v) {
      const platform::json::OrderedJson data = platform::json::OrderedJson::object();
      // Only 1 opens the valve; any other written value closes it.
      return a.hubCommand(it, wholeOf(v) == 1 ? "valve.open" : "valve.close", &data);
    });
  } else if (k == "freeze") {
    main = newService("86", true, {hap::Name(it.Name), hap::OccupancyDetected(), hap::StatusFault()});
  } else if (k == "thermostat") {
    auto target = hap::TargetHeatingCooling({0, 1, 2});
    // This range is fixed when the accessory is built. The thermostat's own limits come from its
    // hub record and are checked at each write.
    auto setPoint = hap::TargetTemperature(10, 38);
    auto units = hap::DisplayUnits({1});
    main = newService("4A", true,
                      {hap::Name(it.Name), hap::CurrentHeatingCooling(), target, hap::CurrentTemperature(), setPoint,
                       units, hap::StatusFault()});
    target->OnWrite = handler([it](Account& a, const hap::Value& v) -> Result<void> {
      const auto n = wholeOf(v);
      const char* mode = n == 0 ? "off" : n == 1 ? "heat" : n == 2 ? "cool" : nullptr;
      // Auto (3) and values that are not whole numbers stop here, before any hub call and without
      // a log line.
      if (mode == nullptr) return Fail(refused(hap::kInvalidValue));
      return a.hubSet(it, {{"mode", mode}});
    });
    setPoint->OnWrite = handler([it](Account& a, const hap::Value& v) -> Result<void> {
      const auto [x, ok] = hap::toFloat(hap::Input(v));
      if (!ok) return Fail(refused(hap::kInvalidValue));
      return a.hubWrite(
          [&](const platform::Context& ctx, Location& l) -> Result<void> {
            const auto rec = l.Device(it.ID);
            // With no record for the device yet, the full 10 to 38 applies. A thermostat reporting
            // 4 to 30 accepts 10 to 30, so 25 is sent while 31 and 9.5 are refused.
            const SetPointLimits lim = ThermostatLimits(rec ? &*rec : nullptr);
            // Home's range is wider than this thermostat's: the refusal is
            // logged, so the user sees why Home's value did not stick.
            if (x < lim.lo || x > lim.hi) return Fail(refused(hap::kInvalidValue));
            return l.SetInfo(ctx, it.ID, {{"setPoint", x}});
          },
          it);
    });
    // Home may switch units; the thermostat shows what it shows.
    units->OnWrite = [](const hap::Value&) -> Result<void> { return {}; };
  } else {
    // A null accessory is not an error: it tells the caller that the kind is none of those built
    // here.
    return std::shared_ptr<hap::Accessory>{};
  }

  // Blocks are requested in a fixed order: main service, second service, then battery. On first
  // use the numbers follow that order, as in the tests, where block 1 starts at 16 and block 2 at
  // 32.
  auto block = ids.Block(key, k);
  if (!block) return Fail(block.error());
  bridge::NumberInBlock(*main, *block);
  svc[key] = main;
  auto acc = std::make_shared<hap::Accessory>(*aid);
  acc->Services = {std::move(info), main};
  if (second) {
    auto b = ids.Block(key, secondBlock);
    if (!b) return Fail(b.error());
    bridge::NumberInBlock(*second, *b);
    // The suffix must match the lookups elsewhere: pressBell searches for "/doorbell" and
    // updateHubMore for "/motion".
    extra[key + "/" + secondBlock] = second;
    acc->Services.push_back(second);
  }
  if (batteryKind(k) || k == "intercom") {
    auto b = addBattery(ids, key);
    if (!b) return Fail(b.error());
    acc->Services.push_back(*b);
  }
  return acc;
}

// Gives a flood sensor its second, non-primary service for freezing. The tests expect it in block
// 3, numbered 48, so it has to be added after the leak and battery services.
Result<void> Account::addFreeze(IDs& ids, hap::Accessory& acc, const Item& it) {
  const std::string key = it.Key();
  auto s = newService("86", false, {hap::Name(it.Name + " Freeze"), hap::OccupancyDetected(), hap::StatusFault()});
  auto b = ids.Block(key, "freeze");
  if (!b) return Fail(b.error());
  bridge::NumberInBlock(*s, *b);
  extra[key + "/freeze"] = s;
  acc.Services.push_back(std::move(s));
  return {};
}

// Returns success as soon as the background request has started, not when Ring accepts the mode.
// The hold is stored first, so an update in between already shows the wanted target.
Result<void> Account::modeWrite(const hap::Value& v, const Item& it) {
  const std::string mode = modeOf(wholeOf(v));
  if (mode.empty()) return Fail(refused(hap::kInvalidValue));
  if (!online()) return Fail(refused(hap::kUnableToCommunicate));
  {
    std::lock_guard lk(mu);
    modeWants[it.Location] = modeWant{.state = ModeState(mode), .until = clock_.Now() + kHoldFor};
  }
  auto self = shared_from_this();
  const bool started = background("ring mode", [self, it, mode](const platform::Context& ctx) {
    auto r = self->C->SetLocationMode(ctx, it.Location, mode);
    {
      std::lock_guard lk(self->mu);
      if (r) {
        // The new mode and the raised count are stored under one lock, so pollModes can tell that
        // an answer it requested earlier is out of date.
        self->modes[it.Location] = mode;
        ++self->modeTaken[it.Location];
      } else {
        self->modeWants.erase(it.Location);
      }
    }
    if (!r) self->logLine(fmt::format("ring {}: {}", it.Name, r.error()));
    // Runs after the lock is released, since updateMore takes mu itself. After a failure the hold
    // is gone, and the target falls back to the current mode.
    self->Update();
  });
  if (started) return {};
  std::lock_guard lk(mu);
  modeWants.erase(it.Location);
  return Fail(refused(hap::kUnableToCommunicate));
}

// Locking makes no Ring call: it only ends the time shown as unlocked. Unlocking reports success
// once the request has started, and its real outcome appears through the log and the next update.
Result<void> Account::intercomWrite(const hap::Value& v, const Item& it) {
  const auto state = wholeOf(v);
  auto self = shared_from_this();
  if (state == 1) {
    {
      std::lock_guard lk(mu);
      unlocked.erase(it.ID);
    }
    (void)background("ring intercom", [self](const platform::Context&) { self->Update(); });
    return {};
  }
  if (state != 0) return Fail(refused(hap::kInvalidValue));
  const auto id = decimalID(it.ID);
  if (!id) return Fail(refused(hap::kInvalidValue));
  if (!online()) return Fail(refused(hap::kUnableToCommunicate));
  {
    std::lock_guard lk(mu);
    unlocked[it.ID] = clock_.Now() + kUnlockPending;
  }
  const bool started = background("ring intercom", [self, it, id = *id](const platform::Context& ctx) {
    auto r = self->C->Unlock(ctx, id);
    {
      std::lock_guard lk(self->mu);
      if (r) {
        // Replaces the pending deadline with one counted from Ring's answer. If Ring answers after
        // 2 s, the lock shows open until second 7, not second 30.
        self->unlocked[it.ID] = self->clock_.Now() + kUnlockShown;
      } else {
        self->unlocked.erase(it.ID);
      }
    }
    if (r) {
      self->logLine(fmt::format("ring {}: unlocked from Home", it.Name));
      // The extra 10 ms puts this refresh past the deadline, so updateMore finds the entry expired
      // and shows locked again.
      self->after(kUnlockShown + 10ms, [](Account& a) { a.Update(); });
    } else {
      self->logLine(fmt::format("ring {}: unlock: {}", it.Name, r.error()));
    }
    self->Update();
  });
  if (started) return {};
  std::lock_guard lk(mu);
  unlocked.erase(it.ID);
  return Fail(refused(hap::kUnableToCommunicate));
}

// Returns whether the intercom has a doorbell service in Home, so a ring dropped as a repeat still
// gives true.
bool Account::pressBell(std::int64_t intercomID, platform::Clock::Time at) {
  const std::string id = std::to_string(intercomID);
  ServicePtr bell;
  for (const Item& it : items) {
    if (it.Kind != "intercom" || it.ID != id) continue;
    if (auto e = extra.find(it.Key() + "/doorbell"); e != extra.end()) bell = e->second;
    break;
  }
  if (!bell) return false;
  bool press = false;
  {
    std::lock_guard lk(mu);
    auto [last, fresh] = bells.try_emplace(id, at);
    // The quiet time runs from the last ring that was sent, since dropped rings do not move it. Of
    // rings at 0, 10 and 20 s, the first and third are sent.
    if (fresh || at - last->second >= kBellQuiet) {
      last->second = at;
      press = true;
    }
  }
  if (press) {
    if (auto ev = bell->Char("73")) ev->Send(std::int64_t{0});
  }
  return true;
}

void Account::pollModes(const platform::Context& ctx) {
  for (const Item& it : items) {
    if (it.Kind != "mode") continue;
    std::int64_t taken = 0;
    {
      std::lock_guard lk(mu);
      // Read before the request so the two counts can be compared afterwards. If it is 4 here and
      // a write makes it 5 meanwhile, the answer is discarded.
      taken = modeTaken[it.Location];
    }
    auto m = C->GetLocationMode(ctx, it.Location);
    if (!m) {
      if (!ctx.Done()) logLine(fmt::format("ring {}: {}", it.Name, m.error()));
      continue;
    }
    std::lock_guard lk(mu);
    // A write that finished while the request ran is newer than its answer.
    if (modeTaken[it.Location] == taken) modes[it.Location] = m->Mode;
  }
}

// Shows a location mode or an intercom from the stored cloud data; any kind other than "mode"
// takes the intercom path.
void Account::updateMore(platform::Clock::Time now, const Item& it) {
  auto s = svc.find(it.Key());
  if (s == svc.end()) return;
  const ServicePtr& main = s->second;
  if (it.Kind == "mode") {
    std::int64_t current = 0, target = 0;
    {
      std::lock_guard lk(mu);
      auto m = modes.find(it.Location);
      // Until a first mode is known, nothing is shown, not even a held target.
      if (m == modes.end()) return;
      current = target = ModeState(m->second);
      if (auto h = modeWants.find(it.Location); h != modeWants.end()) {
        // The hold ends when it lapses or when the mode catches up. With home stored and away
        // written, current stays 0 and target shows 1; once away is stored, both are 1 and the
        // hold is erased.
        if (h->second.until > now && h->second.state != current) {
          target = h->second.state;
        } else {
          modeWants.erase(h);
        }
      }
    }
    setChar(main, "66", current);
    setChar(main, "67", target);
    return;
  }
  std::int64_t state = 1;
  std::optional<int> level;
  {
    std::lock_guard lk(mu);
    if (auto u = unlocked.find(it.ID); u != unlocked.end()) {
      if (u->second > now) {
        state = 0;
      } else {
        unlocked.erase(u);
      }
    }
    if (auto d = intercomData.find(it.ID); d != intercomData.end()) level = BatteryLevel(d->second);
  }
  setChar(main, "1D", state);
  setChar(main, "1E", state);
  if (auto b = bat.find(it.Key()); b != bat.end() && level) {
    // A negative level is shown as full. The low battery flag starts below 20, so 19 sets it and
    // 20 does not.
    const int shown = *level < 0 ? 100 : *level;
    setChar(b->second, "68", shown);
    setChar(b->second, "79", shown < kLowBattery ? 1 : 0);
  }
}

// Shows one hub record. Characteristics that Home can write go through show with the item's key,
// and read-only ones through setChar. The fault argument is used here only for a flood sensor's
// freeze service.
void Account::updateHubMore(Location& loc, bool fault, const Item& it, const LocDevice& d) {
  const std::string key = it.Key();
  auto s = svc.find(key);
  const ServicePtr main = s == svc.end() ? nullptr : s->second;
  const std::string& k = it.Kind;
  if (k == "flood") {
    if (auto f = extra.find(key + "/freeze"); f != extra.end()) {
      setChar(f->second, "71", d.Freeze && d.Freeze->Faulted ? 1 : 0);
      setChar(f->second, "77", fault ? 1 : 0);
    }
    return;
  }
  if (!main) return;
  if (k == "valve") {
    const int open = d.ValveState == "open" ? 1 : 0;
    if (auto a = main->Char("B0")) show(key, *a, open);
    setChar(main, "D2", open);
  } else if (k == "freeze") {
    setChar(main, "71", d.Faulted.value_or(false) ? 1 : 0);
  } else if (k == "thermostat") {
    std::optional<double> temp;
    for (const LocDevice& c : loc.Devices()) {
      // The reading comes from a separate temperature sensor whose parent is the thermostat; the
      // first one with a value is used.
      if (c.ParentZID == it.ID && c.DeviceType == "sensor.temperature" && c.Celsius) {
        temp = c.Celsius;
        break;
      }
    }
    // Rounds to tenths: 21.25 shows 21.3 and 21.24 shows 21.2. With no reading, the last shown
    // value stays.
    if (temp) setChar(main, "11", std::round(*temp * 10) / 10);
    // Uses the unrounded reading and the set point before it is clamped.
    setChar(main, "F", HeatingCooling(d.Mode, temp, d.SetPoint));
    if (auto t = targetMode(d.Mode); t) {
      if (auto c = main->Char("33")) show(key, *c, *t);
    }
    if (d.SetPoint) {
      const SetPointLimits lim = ThermostatLimits(&d);
      // A set point of 32 with a maximum of 30 shows as 30.
      if (auto c = main->Char("35")) show(key, *c, std::clamp(*d.SetPoint, lim.lo, lim.hi));
    }
  } else if (k == "beam" || k == "beam-dimmer") {
    if (auto on = main->Char("25")) show(key, *on, d.On.value_or(false));
    if (auto bri = main->Char("8"); bri && k == "beam-dimmer" && d.Level) {
      // Rounds to the nearest percent, so 0.42 gives 42. A record without a level leaves the
      // brightness as it was.
      show(key, *bri, static_cast<std::int64_t>(std::floor(*d.Level * 100 + 0.5)));
    }
    if (auto m = extra.find(key + "/motion"); m != extra.end()) setChar(m->second, "22", d.MotionStatus == "faulted");
  }
}

}  // namespace brivanta::drivers::ring
