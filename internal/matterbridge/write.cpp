/*
 * Carries changes made on the Matter side over to HomeKit. A device has at most one writing task,
 * marked in writing_: changed or lockRequest starts it, and later requests are picked up by its
 * loop. The general task asks nextLocked for one difference at a time, sends it through writeHK
 * and stores the result, until both sides agree; a failure makes revert restore the Matter side.
 * Locks keep an explicit request instead of comparing states. The request fields and writing_ are
 * guarded by mu_.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "internal/matterbridge/bridge.h"
#include "internal/matterbridge/convert.h"
#include "pellow/hap/status.h"

namespace brivanta::matterbridge {

namespace cl = tandrel::cluster;

// The caller holds mu_. The value in wantDur stays, but counts for nothing once wantDurSet is
// false.
void Bridge::clearLocked(device& d) {
  d.wantDurSet = false;
  d.wantMode.reset();
  d.wantTemp.reset();
}

void Bridge::changed(device& d) {
  std::optional<step> dropped;
  {
    std::lock_guard lock(mu_);
    auto s = nextLocked(d);
    if (!s) {
      if (writing_.count(&d) == 0) clearLocked(d);
      return;
    }
    // A failed insert means a task is already running; it will find this change on its next round,
    // so no second one is started.
    if (!writing_.insert(&d).second || go([this, &d] { write(d); })) return;
    // No task will ever write it: the device is not left marked as being
    // written, and Matter is put back as after a failed write.
    writing_.erase(&d);
    clearLocked(d);
    dropped = std::move(s);
  }
  logf("matter endpoint {}: {}: no task could be started for the write", d.ep, dropped->what);
  revert(d, *dropped);
}

// Gives the first difference only, in the order power, brightness, colour. A light to be turned on
// and dimmed to 40% takes two rounds: the first gives the power step, the second the brightness.
// While Matter says off, brightness and colour are not written.
std::optional<Bridge::step> Bridge::nextLocked(device& d) {
  if (d.valve) return nextValve(d);
  if (d.th) return nextThermostat(d);
  if (!d.onoff) return std::nullopt;
  const bool on = d.onoff->On();
  pellow::hap::Value hk = d.main->Value();
  const auto* b = std::get_if<bool>(&hk);
  if (!b || *b != on) return step{d.main, on, on ? "turning on" : "turning off"};
  if (!on) return std::nullopt;
  if (d.level) {
    std::int64_t pct = percentOf(d.level->Level());
    if (brightness(d.bright.get()) != pct) return step{d.bright, pct, fmt::format("dimming to {}%", pct)};
  }
  return nextColor(d);
}

std::optional<Bridge::step> Bridge::nextColor(device& d) {
  if (!d.color) return std::nullopt;
  const cl::Color mc = d.color->Color();
  if (!d.hue || (mc.Mode == cl::kModeTemperature && d.ct)) {
    // Compared after clamping, so a request outside the light's range settles on the nearest limit
    // instead of differing on every round. A light without hue must have ct, which is used here
    // unchecked.
    auto mireds = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::round(mc.Temperature())), d.miredLo,
                                           d.miredHi);
    pellow::hap::Value v = d.ct->Value();
    const auto* have = std::get_if<std::int64_t>(&v);
    if ((have ? *have : 0) != mireds) {
      return step{d.ct, mireds, fmt::format("colour temperature {} mireds", mireds)};
    }
    return std::nullopt;
  }
  auto [h, s] = mc.HueSat();
  const double hue = std::fmod(std::round(h), 360.0);
  const double sat = std::round(s);
  double dist = std::fmod(std::fabs(number(d.hue->Value()) - hue), 360.0);
  // The shorter way round the circle: 359 against 1 differs by 358, which becomes 2.
  dist = std::min(dist, 360.0 - dist);
  if (dist >= 0.5) return step{d.hue, hue, fmt::format("hue {}°", hue)};
  if (std::fabs(number(d.sat->Value()) - sat) >= 0.5) return step{d.sat, sat, fmt::format("saturation {}%", sat)};
  return std::nullopt;
}

std::optional<Bridge::step> Bridge::nextValve(device& d) {
  // The duration goes first, so that it is in place before the valve is told to open.
  if (d.wantDurSet && d.wantDur && d.setDur) {
    std::int64_t lo = 1, hi = 3600;
    if (d.setDur->Min && d.setDur->Max && *d.setDur->Max >= *d.setDur->Min) {
      lo = static_cast<std::int64_t>(*d.setDur->Min);
      if (lo <= 0) lo = 1;
      hi = static_cast<std::int64_t>(*d.setDur->Max);
    }
    // std::clamp needs lo <= hi. With Min and Max both 0, lo was raised to 1 above, and hi must
    // follow.
    hi = std::max(hi, lo);
    const std::int64_t want = std::clamp<std::int64_t>(*d.wantDur, lo, hi);
    if (whole(d.setDur.get()) != want) return step{d.setDur, want, fmt::format("duration {} s", want)};
  }
  auto [cur, target] = d.valve->State();
  if (!target) return std::nullopt;
  const std::int64_t want = *target == cl::kValveOpen ? 1 : 0;
  if (whole(d.main.get()) != want) return step{d.main, want, want == 1 ? "opening" : "closing"};
  return std::nullopt;
}

std::optional<Bridge::step> Bridge::nextThermostat(device& d) {
  if (d.wantMode) {
    std::optional<std::int64_t> hk;
    if (*d.wantMode == 0) hk = 0;
    if (*d.wantMode == 3) hk = 2;
    if (*d.wantMode == 4) hk = 1;
    if (hk && whole(d.main.get()) != *hk) {
      static constexpr const char* kNames[] = {"off", "heat", "cool"};
      return step{d.main, *hk, fmt::format("mode {}", kNames[*hk])};
    }
  }
  if (d.wantTemp) {
    const auto [lo, hi] = setpointRange(*d.setp);
    // Hundredths are rounded to tenths of a degree: 2156 gives 215.6, then 216, then 21.6.
    const double want = std::clamp(std::round(*d.wantTemp / 10.0) / 10.0, lo, hi);
    if (std::fabs(number(d.setp->Value()) - want) >= 0.05) {
      return step{d.setp, want, fmt::format("set point {} °C", want)};
    }
  }
  return std::nullopt;
}

// Returns the value to store but does not store it; that is left to the caller. Only the first
// handler present runs, and OnWrite can accept or refuse but not replace the value.
platform::Result<pellow::hap::Value> Bridge::writeHK(device& d, const step& s) {
  if (!d.acc->Reachable()) return platform::Fail(pellow::hap::Status{pellow::hap::kUnableToCommunicate});
  pellow::hap::Characteristic& c = *s.c;
  if (!c.has("pw")) return platform::Fail(pellow::hap::Status{pellow::hap::kReadOnly});
  pellow::hap::Value v = pellow::hap::normalize(c.Format, s.value);
  // The same handler a HomeKit controller's write reaches; one that hands back
  // a value of its own decides what is stored.
  if (c.OnWriteFrom) {
    auto r = c.OnWriteFrom(v, pellow::hap::Session{});
    if (!r) return platform::Fail(r.error());
    return pellow::hap::normalize(c.Format, *r);
  }
  if (c.OnWriteValue) {
    auto r = c.OnWriteValue(v);
    if (!r) return platform::Fail(r.error());
    return pellow::hap::normalize(c.Format, *r);
  }
  if (c.OnWrite) {
    if (auto r = c.OnWrite(v); !r) return platform::Fail(r.error());
  }
  return v;
}

void Bridge::write(device& d) {
  for (;;) {
    std::optional<step> s;
    {
      std::lock_guard lock(mu_);
      s = nextLocked(d);
      // Finding nothing left and clearing the mark happen under one lock, so a change arriving at
      // this moment either is seen here or starts a new task.
      if (!s) {
        writing_.erase(&d);
        clearLocked(d);
        return;
      }
    }
    auto r = writeHK(d, *s);
    if (!r) {
      logf("matter endpoint {}: {}: {}", d.ep, s->what, r.error().Text());
      {
        std::lock_guard lock(mu_);
        writing_.erase(&d);
        clearLocked(d);
      }
      revert(d, *s);
      return;
    }
    // nextLocked compares against the stored value; without this the same step would come up
    // again.
    s->c->SetValue(*r);
    if (d.color) {
      std::lock_guard lock(mu_);
      // Records the task's own write as seen, so that copyColor does not take it for a change made
      // in HomeKit.
      d.seen = snap(d);
    }
  }
}

// Puts the Matter side back to HomeKit's state after a failed write.
void Bridge::revert(device& d, const step& s) {
  if (d.th) {
    copyThermostat(d);
  } else if (d.valve) {
    copyValve(d);
    // A failed duration write says nothing about the valve's position, so only a failed open or
    // close is reported back.
    if (s.c == d.main) d.valve->Report(whole(d.inUse.get()) == 1 ? cl::kValveOpen : cl::kValveClosed);
  } else if (s.c == d.main) {
    d.onoff->Report(isTrue(d.main->Value()));
  } else if (s.c == d.bright) {
    d.level->Set(levelOf(brightness(d.bright.get())));
  } else if (d.color) {
    d.color->Set(fromHK(d, s.c == d.ct));
  }
}

// Only the latest target is kept: lock followed by unlock, before the task looks, writes just the
// unlock.
void Bridge::lockRequest(device& d, std::int64_t target) {
  {
    std::lock_guard lock(mu_);
    d.wantLock = target;
    d.wantLockSet = true;
    if (!writing_.insert(&d).second || go([this, &d] { writeLock(d); })) return;
    writing_.erase(&d);
    d.wantLockSet = false;
  }
  const char* what = target == 1 ? "locking" : "unlocking";
  logf("matter endpoint {}: {}: no task could be started for the write", d.ep, what);
  d.lock->Failed(target == 1 ? cl::kOpLock : cl::kOpUnlock);
}

void Bridge::writeLock(device& d) {
  for (;;) {
    std::int64_t target = 0;
    {
      std::lock_guard lock(mu_);
      if (!d.wantLockSet) {
        writing_.erase(&d);
        return;
      }
      target = d.wantLock;
      // Cleared before the write, so a request arriving meanwhile sets it again and gets its own
      // round, even if this write fails.
      d.wantLockSet = false;
    }
    const char* what = target == 1 ? "locking" : "unlocking";
    auto r = writeHK(d, step{d.lockTarget, target, what});
    if (r) {
      d.lockTarget->SetValue(*r);
    } else {
      logf("matter endpoint {}: {}: {}", d.ep, what, r.error().Text());
      d.lock->Failed(target == 1 ? cl::kOpLock : cl::kOpUnlock);
    }
  }
}

}  // namespace brivanta::matterbridge
