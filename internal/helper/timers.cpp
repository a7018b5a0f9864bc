/*
 * Runs numbered countdowns, each with an on/off switch, a button pressed when the wait ends, and a
 * settings cluster. The deadline in the shared State is what makes a timer run: StartTimer sets
 * it, StopTimer clears it, and TickLocked ends it or moves it to the next round. State is altered
 * inside a Change, while switches and attribute reports are touched after its block closes or in
 * actions queued with Then. Switch changes come back through onSwitch, which Add connects, so the
 * code also guards against reacting to its own switching.
 */
#include "internal/helper/timers.h"

#include <algorithm>
#include <cmath>

#include "internal/helper/layout.h"
#include "tandrel/cluster/args.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

// Counted in bytes, not characters: 40 letters of two bytes each make 80 and are refused.
// WriteSetting and Manifest repeat the value as 64 and must change with it.
constexpr std::size_t kTimerLabelBytes = 64;

platform::Error noTimer(std::int64_t n) { return platform::Errorf("no timer {}", n); }

}  // namespace

// Timers count from 1 and eps_ from 0, hence the eps_[n - 1] elsewhere. That index is valid only
// for a number within the configured count, so methods check known(n) first.
TimerKind::TimerKind(Core& core) : core_(core) {
  for (std::int64_t n = 1; n <= core_.Cfg().Timers; ++n) {
    endpoints& ep = eps_.emplace_back();
    ep.start = cluster::NewOnOff(false);
    ep.done = std::make_shared<cluster::Switch>();
    ep.set = std::make_shared<settings>(*this, n);
  }
}

// Rounds up, so a wait that still runs never shows 0: with 1.3 s left the result is 2, with 0.2 s
// it is 1. A deadline reached or passed gives 0, not a negative number.
std::int64_t TimerKind::SecondsLeft(Time deadline, Time now) {
  const auto d = deadline - now;
  if (d <= Time::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::seconds>(d).count();
}

// Adds a random part to the fixed duration: with Seconds 60 and Random 5 it calls IntN(6), and a
// draw of 3 gives 63 s. Each call draws anew, so a caller must keep the result instead of asking
// twice for the same wait.
std::chrono::seconds TimerKind::waitLocked(const helper::Timer& t) {
  std::int64_t secs = t.Seconds;
  if (t.Random >= 1) secs += core_.Cfg().IntN(t.Random + 1);
  return std::chrono::seconds(secs);
}

std::int64_t TimerKind::Duration(std::int64_t n) { return core_.Stored(&State::Timers, n).Seconds; }

std::int64_t TimerKind::Random(std::int64_t n) { return core_.Stored(&State::Timers, n).Random; }

bool TimerKind::Repeats(std::int64_t n) { return core_.Stored(&State::Timers, n).Repeat; }

std::string TimerKind::Label(std::int64_t n) { return core_.Stored(&State::Timers, n).Label; }

// Changes only the stored duration. A wait already running keeps its deadline, and the new value
// counts from the next one.
platform::Result<void> TimerKind::SetDuration(std::int64_t n, std::int64_t seconds) {
  if (!known(n)) return platform::Fail(noTimer(n));
  if (seconds < 1 || seconds > kMaxSeconds) {
    return platform::Fail(platform::Errorf("duration {} s is out of range 1 to {}", seconds, kMaxSeconds));
  }
  platform::Result<void> saved;
  {
    Change c(core_);
    c.State().Timers[n].Seconds = seconds;
    c.Save();
    saved = c.Done();
  }
  // Reported even if the save failed, because the value in memory has changed either way. The
  // failure still reaches the caller through saved.
  eps_[n - 1].set->Changed({0x0000});
  return saved;
}

template <typename V>
platform::Result<void> TimerKind::setField(std::int64_t n, V helper::Timer::*field, const V& value,
                                           std::uint32_t attr) {
  platform::Result<void> saved;
  {
    Change c(core_);
    V& held = c.State().Timers[n].*field;
    // Setting the value already held causes no save and no report.
    if (held == value) return {};
    held = value;
    c.Save();
    saved = c.Done();
  }
  eps_[n - 1].set->Changed({attr});
  return saved;
}

platform::Result<void> TimerKind::SetRandom(std::int64_t n, std::int64_t seconds) {
  if (!known(n)) return platform::Fail(noTimer(n));
  if (seconds < 0 || seconds > kMaxSeconds) {
    return platform::Fail(platform::Errorf("random {} s is out of range 0 to {}", seconds, kMaxSeconds));
  }
  return setField(n, &helper::Timer::Random, seconds, 0x0006);
}

platform::Result<void> TimerKind::SetRepeat(std::int64_t n, bool repeat) {
  if (!known(n)) return platform::Fail(noTimer(n));
  return setField(n, &helper::Timer::Repeat, repeat, 0x0007);
}

platform::Result<void> TimerKind::SetLabel(std::int64_t n, const std::string& label) {
  if (!known(n)) return platform::Fail(noTimer(n));
  if (label.size() > kTimerLabelBytes) return platform::Fail(platform::Errorf("label is over {} bytes", kTimerLabelBytes));
  return setField(n, &helper::Timer::Label, label, 0x0004);
}

// Gives 0 both for a timer that isn't running and for one whose deadline has passed but which no
// tick has ended yet. Use counting to tell them apart.
std::int64_t TimerKind::Remaining(std::int64_t n, Time now) {
  const std::optional<Time> deadline = core_.Stored(&State::Timers, n).Deadline;
  return deadline ? SecondsLeft(*deadline, now) : 0;
}

bool TimerKind::counting(std::int64_t n) { return core_.Stored(&State::Timers, n).Deadline.has_value(); }

platform::Result<void> TimerKind::StartTimer(std::int64_t n, Time now) {
  if (!known(n)) return platform::Fail(noTimer(n));
  std::chrono::seconds wait;
  {
    Change c(core_);
    helper::Timer& t = c.State().Timers[n];
    if (t.Seconds <= 0) return platform::Fail("timer has no duration");
    // A running wait is never restarted or lengthened by a second start.
    if (t.Deadline) return {};
    // The wait is drawn once and used for both the deadline and the log line. Clearing Ended and
    // Stopped removes the outcome of the previous run.
    wait = waitLocked(t);
    t.Deadline = now + wait;
    t.Started = now;
    t.Ended.reset();
    t.Stopped = false;
    c.Save();
  }
  core_.Logf("timer {}: waiting {} s", n, wait.count());
  endpoints& ep = eps_[n - 1];
  // Deadline is already set here, so if this comes back as onSwitch(true), StartTimer returns at
  // its Deadline check and starts nothing new.
  ep.start->Set(true);
  ep.set->Changed({0x0005});
  return {};
}

platform::Result<void> TimerKind::StopTimer(std::int64_t n) {
  if (!known(n)) return {};
  platform::Result<void> saved;
  {
    Change c(core_);
    auto it = c.State().Timers.find(n);
    // Stopping a timer that isn't running succeeds and changes nothing. That also ends the loop
    // when the Set(false) below comes back through onSwitch. Using find keeps a stop from creating
    // a record.
    if (it == c.State().Timers.end() || !it->second.Deadline) return {};
    it->second.Deadline.reset();
    it->second.Ended = core_.Now();
    // Marks a wait that was cut short. TickLocked stores false for one that ran out.
    it->second.Stopped = true;
    c.Save();
    saved = c.Done();
  }
  core_.Logf("timer {}: stopped", n);
  endpoints& ep = eps_[n - 1];
  ep.start->Set(false);
  ep.set->Changed({0x0005});
  return saved;
}

// For callers who need to hear that there was nothing to stop, which StopTimer treats as success.
platform::Result<void> TimerKind::Cancel(std::int64_t n) {
  if (!known(n)) return platform::Fail(noTimer(n));
  if (!counting(n)) return platform::Fail(platform::Errorf("timer {} isn't running", n));
  return StopTimer(n);
}

void TimerKind::onSwitch(std::int64_t n, bool on) {
  if (on) {
    if (auto r = StartTimer(n, core_.Now()); !r) {
      core_.Logf("timer {}: {}", n, r.error());
      // A timer without a duration must not stay on.
      eps_[n - 1].start->Set(false);
    }
    return;
  }
  // done switches the timer off itself after the deadline has been cleared. Without this check, a
  // wait started again in between would be stopped by that switching.
  if (eps_[n - 1].ending) return;
  // A failed save has been logged by the saver, which keeps retrying it.
  (void)StopTimer(n);
}

platform::Result<void> TimerKind::Add(const AddFunc& add, Time) {
  for (std::int64_t n = 1; n <= core_.Cfg().Timers; ++n) {
    endpoints& ep = eps_[n - 1];
    // Connected before the endpoint is added, so no switch change on a registered endpoint goes
    // unheard. Timer n takes endpoints 100 + 2n and 101 + 2n: timer 1 has 102 and 103, timer 2 has
    // 104 and 105.
    ep.start->OnChange = [this, n](bool on) { onSwitch(n, on); };
    if (auto r = add(endpoint(100 + 2 * n, {kPlugIn, kBridgedNode}, 1),
                     core_.WithIdentify(true, {ep.start, core_.Info("Timer", n), ep.set}));
        !r) {
      return r;
    }
    if (auto r = add(endpoint(101 + 2 * n, {kGenericSwitch}, 100 + 2 * n), {Core::NewIdentify(), ep.done}); !r) {
      return r;
    }
  }
  return {};
}

// A deadline that passed while the program was stopped ends at the first
// tick.
void TimerKind::StartLocked(Change& c, Time) {
  for (auto& [n, t] : c.State().Timers) {
    if (!t.Deadline) continue;
    // Happens when the configured count was lowered: with 3 timers now and a saved deadline for
    // timer 5, no endpoint exists to show or end it, so the wait is marked as stopped.
    if (!known(n)) {
      t.Deadline.reset();
      t.Stopped = true;
      c.Save();
      continue;
    }
    // The switch starts out off, so a wait restored from the saved state has to turn it on again.
    // The action holds its own copy of the pointer.
    c.Then([sw = eps_[n - 1].start] { sw->Set(true); });
  }
}

void TimerKind::TickLocked(Change& c, Time now) {
  for (auto& [n, t] : c.State().Timers) {
    if (!known(n) || !t.Deadline || *t.Deadline > now) continue;
    // Copied because Deadline is cleared or replaced below. Ended gets this planned time, not the
    // possibly later time of the tick.
    const Time old = *t.Deadline;
    c.Save();
    t.Ended = old;
    t.Stopped = false;
    // A repeating timer without a duration ends for good. With a wait of 0 it would be due again
    // at each tick.
    if (!t.Repeat || t.Seconds <= 0) {
      t.Deadline.reset();
      c.Then(done(n));
      continue;
    }
    // Counts from the old deadline so that late ticks don't add up. With 60 s, a deadline of
    // 12:00:00 and a tick at 12:00:02, the next is 12:01:00 and the log says 58 s.
    Time next = old + waitLocked(t);
    Time started = old;
    // After a stop of the program or a jump of the clock the next wait starts
    // now: one press, no burst of catch-up presses.
    if (next <= now) {
      // With the same timer and a tick at 12:05:00, 12:01:00 has passed too, so the next deadline
      // becomes 12:06:00.
      next = now + waitLocked(t);
      started = now;
    }
    t.Deadline = next;
    t.Started = started;
    c.Then(repeat(n, std::chrono::duration_cast<std::chrono::seconds>(next - now).count()));
  }
}

void TimerKind::SnapshotLocked(Change& c, helper::Snapshot& s, Time now) {
  for (const auto& [n, t] : c.State().Timers) {
    if (!t.Deadline || !known(n)) continue;
    helper::Running r;
    r.Timer = n;
    r.Label = t.Label;
    r.Deadline = *t.Deadline;
    // The length comes from the two times because they include the random part: a 60 s timer that
    // drew 3 shows 63. The stored duration only stands in when no start time is known.
    if (t.Started) {
      const double secs = std::chrono::duration<double>(*t.Deadline - *t.Started).count();
      r.Seconds = static_cast<std::int64_t>(std::round(secs));  // halves away from zero
    } else {
      r.Seconds = t.Seconds;
    }
    r.Left = SecondsLeft(*t.Deadline, now);
    s.Running.push_back(std::move(r));
  }
  // Soonest to end comes first. The order of equal deadlines is not fixed.
  std::sort(s.Running.begin(), s.Running.end(),
            [](const helper::Running& a, const helper::Running& b) { return a.Deadline < b.Deadline; });
}

Action TimerKind::done(std::int64_t n) {
  return [this, n] {
    core_.Logf("timer {}: done", n);
    endpoints& ep = eps_[n - 1];
    // Set only around this one call, so that onSwitch ignores this switch-off and still obeys
    // later ones.
    ep.ending = true;
    ep.start->Set(false);
    ep.ending = false;
    // A controller that started the timer again meanwhile keeps it running.
    if (counting(n)) ep.start->Set(true);
    ep.set->Changed({0x0005});
    ep.done->Press();
  };
}

// The switch is left alone, since the timer stays on between rounds. Only the remaining time and
// the button announce the end of one.
Action TimerKind::repeat(std::int64_t n, std::int64_t again) {
  return [this, n, again] {
    core_.Logf("timer {}: done, again in {} s", n, again);
    endpoints& ep = eps_[n - 1];
    ep.set->Changed({0x0005});
    ep.done->Press();
  };
}

// Roles and attribute numbers must match SettingsInfo, ReadSetting and WriteSetting. The 102 is
// the endpoint Add gives timer 1, and the numbers go up by 2 per timer.
ManifestKind TimerKind::Manifest() const {
  using S = ManifestSetting;
  return {"timer", "Brivanta Timer", "Timers", core_.Cfg().Timers, 49, "-timers", 102, 2,
          {manifestPart("start", 0, "power"), manifestPart("done", 1, "button")},
          {S{.Role = "seconds", .Attribute = 0x00, .Type = "uint", .Min = 1, .Max = kMaxSeconds, .Unit = "s"},
           S{.Role = "label", .Attribute = 0x04, .Type = "string", .MaxBytes = 64},
           S{.Role = "remaining", .Attribute = 0x05, .Type = "uint", .Max = kMaxSeconds, .Unit = "s", .ReadOnly = true},
           S{.Role = "random", .Attribute = 0x06, .Type = "uint", .Max = kMaxSeconds, .Unit = "s"},
           S{.Role = "repeat", .Attribute = 0x07, .Type = "uint", .Max = 1}}};
}

const dm::Info& TimerKind::SettingsInfo() const {
  static const dm::Info info =
      settingsInfo({rwSetting(0x0000), rwSetting(0x0004), roSetting(0x0005), rwSetting(0x0006), rwSetting(0x0007)});
  return info;
}

platform::Result<void> TimerKind::ReadSetting(std::int64_t n, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  switch (attribute) {
    case 0x0000: w.Uint(tag, static_cast<std::uint64_t>(Duration(n))); return {};
    case 0x0004: w.String(tag, Label(n)); return {};
    case 0x0005:
      // Seconds and Random may each reach kMaxSeconds, so a wait can be up to twice that. The
      // clamp keeps the answer within the maximum Manifest states.
      w.Uint(tag, static_cast<std::uint64_t>(std::clamp<std::int64_t>(Remaining(n, core_.Now()), 0, kMaxSeconds)));
      return {};
    case 0x0006: w.Uint(tag, static_cast<std::uint64_t>(Random(n))); return {};
    case 0x0007: w.Uint(tag, Repeats(n) ? 1 : 0); return {};
  }
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> TimerKind::WriteSetting(std::int64_t n, std::uint32_t attribute, const dm::WriteValue& v) {
  switch (attribute) {
    case 0x0000: {
      auto s = cluster::WriteUint(v, kMaxSeconds);
      if (!s) return platform::Fail(s.error());
      // WriteUint checks only the upper limit, so 0 is answered here with a constraint error
      // before SetDuration would refuse it.
      if (*s == 0) return settingsStatus(im::Status::kConstraintError);
      return asFailure(SetDuration(n, static_cast<std::int64_t>(*s)));
    }
    case 0x0004: {
      auto s = cluster::WriteString(v, 64);
      if (!s) return platform::Fail(s.error());
      return asFailure(SetLabel(n, *s));
    }
    case 0x0006: {
      auto s = cluster::WriteUint(v, kMaxSeconds);
      if (!s) return platform::Fail(s.error());
      return asFailure(SetRandom(n, static_cast<std::int64_t>(*s)));
    }
    case 0x0007: {
      auto s = cluster::WriteUint(v, 1);
      if (!s) return platform::Fail(s.error());
      return asFailure(SetRepeat(n, *s == 1));
    }
  }
  // Also reached for 0x0005, the remaining time, which is read-only.
  return settingsStatus(im::Status::kUnsupportedWrite);
}

}  // namespace brivanta::helper
