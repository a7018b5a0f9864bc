/*
 * Copies HomeKit's state onto the Matter endpoints, one device per pass of Sync's loop. The
 * endpoint object a device holds picks the branch: sensors are copied straight over, while valves,
 * locks, thermostats and lights are skipped as long as Writing answers true. The valve and
 * thermostat copies also serve revert after a failed write. The last seen colour is shared with
 * the writing task, so it is read and replaced under mu_.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "internal/matterbridge/bridge.h"
#include "internal/matterbridge/convert.h"

namespace brivanta::matterbridge {

namespace cl = tandrel::cluster;

void Bridge::Sync() {
  for (const auto& dp : devices_) {
    device& d = *dp;
    d.info->SetReachable(d.acc->Reachable());
    if (d.bs) {
      pellow::hap::Value v = d.main->Value();
      d.bs->Set(d.leak ? isWhole(v, 1) : isWhole(v, 0));
      continue;
    }
    if (d.occ) {
      d.occ->Set(isTrue(d.main->Value()));
      continue;
    }
    if (d.temp) {
      copyTemp(d);
      continue;
    }
    if (d.rh) {
      copyHumidity(d);
      continue;
    }
    // Matter may hold a request that HomeKit has not received yet. Copying now could put the old
    // value back, and the writing task would then find no difference to write.
    if (Writing(d)) continue;
    if (d.valve) {
      copyValve(d);
      settleValve(d);
    } else if (d.lock) {
      copyLock(d);
    } else if (d.th) {
      copyThermostat(d);
    } else if (d.onoff) {
      const bool on = isTrue(d.main->Value());
      if (d.level && on && !d.level->Moving()) {
        std::int64_t pct = brightness(d.bright.get());
        if (pct != percentOf(d.level->Level())) d.level->Set(levelOf(pct));
      }
      if (d.color && on && !d.color->Moving()) copyColor(d);
      if (on != d.onoff->On()) d.onoff->Report(on);
    }
  }
}

void Bridge::copyTemp(device& d) {
  pellow::hap::Value v = d.main->Value();
  if (const auto* c = std::get_if<double>(&v)) d.temp->SetCelsius(*c);
}

void Bridge::copyHumidity(device& d) {
  pellow::hap::Value v = d.main->Value();
  if (std::holds_alternative<double>(v) || std::holds_alternative<std::int64_t>(v)) d.rh->SetPercent(number(v));
}

void Bridge::copyValve(device& d) {
  d.valve->SetFault(d.fault && whole(d.fault.get()) != 0 ? 1 : 0);
  if (d.setDur) {
    // Clamped before the cast, so that -1 becomes 0 and not 4294967295.
    auto secs = std::clamp<std::int64_t>(whole(d.setDur.get()), 0, std::numeric_limits<std::uint32_t>::max());
    d.valve->SetDefaultOpenDuration(static_cast<std::uint32_t>(secs));
  }
}

// Reports only a settled state. With target open, active 1 and inUse 0, the valve is still on its
// way and nothing is reported; water flowing, or active leaving 1, ends the wait. Without a
// target, a report needs an unknown or differing current state.
void Bridge::settleValve(device& d) {
  auto [cur, target] = d.valve->State();
  const bool inUse = whole(d.inUse.get()) == 1;
  const std::int64_t active = whole(d.main.get());
  bool report = false;
  if (!target) {
    report = !cur || (*cur == cl::kValveOpen) != inUse;
  } else if (*target == cl::kValveOpen) {
    report = inUse || active != 1;
  } else {
    report = !inUse || active == 1;
  }
  if (report) d.valve->Report(inUse ? cl::kValveOpen : cl::kValveClosed);
}

void Bridge::copyLock(device& d) {
  std::optional<cl::LockState> now = lockState(d.main.get());
  // Read before SetState overwrites it, or a new jam could not be told from an old one.
  std::optional<cl::LockState> before = d.lock->State();
  d.lock->SetState(now);
  // A lock that just jammed raises the alarm once.
  if (now == cl::kNotFullyLocked && before != cl::kNotFullyLocked) d.lock->Alarm(0);
}

void Bridge::copyThermostat(device& d) {
  pellow::hap::Value local = d.localT->Value();
  if (const auto* c = std::get_if<double>(&local)) {
    d.th->SetLocalTemperature(hundredths(*c));
  } else {
    d.th->SetLocalTemperature(std::nullopt);
  }
  // The reverse of the mapping in nextThermostat; a value outside 0 to 2 leaves the Matter mode as
  // it is.
  switch (whole(d.main.get())) {
    case 0:
      d.th->SetMode(0);
      break;
    case 1:
      d.th->SetMode(4);
      break;
    case 2:
      d.th->SetMode(3);
      break;
    default:
      break;
  }
  const std::int16_t setpoint = hundredths(number(d.setp->Value()));
  d.th->SetSetpoint(true, setpoint);
  d.th->SetSetpoint(false, setpoint);
  if (d.heatCool) {
    const std::int64_t state = whole(d.heatCool.get());
    d.th->SetRunning(state == 1 ? 1 : state == 2 ? 2 : 0);
  }
}

void Bridge::copyColor(device& d) {
  hkColor now;
  hkColor old;
  {
    std::lock_guard lock(mu_);
    now = snap(d);
    old = d.seen;
    d.seen = now;
  }
  const bool wants = nextColor(d).has_value();
  // NaN is unequal to everything, so it counts as a change.
  const bool ctChanged = now.ct != old.ct;
  const bool hsChanged = !(now.hue == old.hue) || !(now.sat == old.sat);
  if (!ctChanged && !hsChanged && !wants) return;
  // A changed colour temperature wins over a changed hue or saturation; if neither changed, Matter
  // keeps its current mode.
  bool temperature = ctChanged ? true : hsChanged ? false : d.color->Color().Mode == cl::kModeTemperature;
  if (!d.ct) temperature = false;
  d.color->Set(fromHK(d, temperature));
}

}  // namespace brivanta::matterbridge
