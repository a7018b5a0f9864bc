// Timers: a start switch that a rule turns on to wait, and a done button the
// helper presses when the wait is over.
#include "internal/helper/defaults.h"
#include "internal/helper/helper.h"

namespace brivanta::helper {
namespace {

constexpr std::size_t kLabelBytes = 64;

platform::Error noTimer(std::int64_t n) { return platform::Errorf("no timer {}", n); }

}  // namespace

std::int64_t Helper::secondsLeft(Time deadline, Time now) {
  const auto d = deadline - now;
  if (d <= Time::duration::zero()) return 0;
  return std::chrono::ceil<std::chrono::seconds>(d).count();
}

std::chrono::seconds Helper::waitLocked(const helper::Timer& t) {
  std::int64_t secs = t.Seconds;
  if (t.Random >= 1) secs += cfg_.IntN(t.Random + 1);
  return std::chrono::seconds(secs);
}

std::int64_t Helper::Duration(std::int64_t n) {
  return readStored(state_.Timers, n).Seconds;
}

std::int64_t Helper::Random(std::int64_t n) {
  return readStored(state_.Timers, n).Random;
}

bool Helper::Repeats(std::int64_t n) {
  return readStored(state_.Timers, n).Repeat;
}

std::string Helper::Label(std::int64_t n) {
  return readStored(state_.Timers, n).Label;
}

platform::Result<void> Helper::SetDuration(std::int64_t n, std::int64_t seconds) {
  if (!timerKnown(n)) return platform::Fail(noTimer(n));
  if (seconds < 1 || seconds > kMaxSeconds) {
    return platform::Fail(platform::Errorf("duration {} s is out of range 1 to {}", seconds, kMaxSeconds));
  }
  {
    std::lock_guard lock(mu_);
    state_.Timers[n].Seconds = seconds;
    saveLocked();
  }
  timers_[n - 1].set->Changed({0x0000});
  return {};
}

template <typename V>
void Helper::setTimerField(std::int64_t n, V helper::Timer::*field, const V& value, std::uint32_t attr) {
  {
    std::lock_guard lock(mu_);
    V& held = state_.Timers[n].*field;
    if (held == value) return;
    held = value;
    saveLocked();
  }
  timers_[n - 1].set->Changed({attr});
}

platform::Result<void> Helper::SetRandom(std::int64_t n, std::int64_t seconds) {
  if (!timerKnown(n)) return platform::Fail(noTimer(n));
  if (seconds < 0 || seconds > kMaxSeconds) {
    return platform::Fail(platform::Errorf("random {} s is out of range 0 to {}", seconds, kMaxSeconds));
  }
  setTimerField(n, &helper::Timer::Random, seconds, 0x0006);
  return {};
}

platform::Result<void> Helper::SetRepeat(std::int64_t n, bool repeat) {
  if (!timerKnown(n)) return platform::Fail(noTimer(n));
  setTimerField(n, &helper::Timer::Repeat, repeat, 0x0007);
  return {};
}

platform::Result<void> Helper::SetLabel(std::int64_t n, const std::string& label) {
  if (!timerKnown(n)) return platform::Fail(noTimer(n));
  if (label.size() > kLabelBytes) return platform::Fail(platform::Errorf("label is over {} bytes", kLabelBytes));
  setTimerField(n, &helper::Timer::Label, label, 0x0004);
  return {};
}

std::int64_t Helper::Remaining(std::int64_t n, Time now) {
  const std::optional<Time> deadline = readStored(state_.Timers, n).Deadline;
  return deadline ? secondsLeft(*deadline, now) : 0;
}

bool Helper::counting(std::int64_t n) {
  return readStored(state_.Timers, n).Deadline.has_value();
}

platform::Result<void> Helper::StartTimer(std::int64_t n, Time now) {
  if (!timerKnown(n)) return platform::Fail(noTimer(n));
  std::chrono::seconds wait;
  {
    std::lock_guard lock(mu_);
    helper::Timer& t = state_.Timers[n];
    if (t.Seconds <= 0) return platform::Fail("timer has no duration");
    // A running wait is never restarted or lengthened by a second start.
    if (t.Deadline) return {};
    wait = waitLocked(t);
    t.Deadline = now + wait;
    t.Started = now;
    t.Ended.reset();
    t.Stopped = false;
    saveLocked();
  }
  logf("timer {}: waiting {} s", n, wait.count());
  timerEP& ep = timers_[n - 1];
  ep.start->Set(true);
  ep.set->Changed({0x0005});
  return {};
}

void Helper::StopTimer(std::int64_t n) {
  if (!timerKnown(n)) return;
  {
    std::lock_guard lock(mu_);
    auto it = state_.Timers.find(n);
    if (it == state_.Timers.end() || !it->second.Deadline) return;
    it->second.Deadline.reset();
    it->second.Ended = cfg_.Now();
    it->second.Stopped = true;
    saveLocked();
  }
  logf("timer {}: stopped", n);
  timerEP& ep = timers_[n - 1];
  ep.start->Set(false);
  ep.set->Changed({0x0005});
}

platform::Result<void> Helper::Cancel(std::int64_t n) {
  if (!timerKnown(n)) return platform::Fail(noTimer(n));
  if (!counting(n)) return platform::Fail(platform::Errorf("timer {} isn't running", n));
  StopTimer(n);
  return {};
}

void Helper::timerSwitch(std::int64_t n, bool on) {
  if (on) {
    if (auto r = StartTimer(n, cfg_.Now()); !r) {
      logf("timer {}: {}", n, r.error());
      // A timer without a duration must not stay on.
      timers_[n - 1].start->Set(false);
    }
    return;
  }
  if (!timers_[n - 1].ending) StopTimer(n);
}

void Helper::tickTimersLocked(Time now, Actions& acts, bool& changed) {
  for (auto& [n, t] : state_.Timers) {
    if (!timerKnown(n) || !t.Deadline || *t.Deadline > now) continue;
    const Time old = *t.Deadline;
    changed = true;
    t.Ended = old;
    t.Stopped = false;
    if (!t.Repeat || t.Seconds <= 0) {
      t.Deadline.reset();
      acts.push_back(timerDone(n));
      continue;
    }
    Time next = old + waitLocked(t);
    Time started = old;
    // After a stop of the program or a jump of the clock the next wait starts
    // now: one press, no burst of catch-up presses.
    if (next <= now) {
      next = now + waitLocked(t);
      started = now;
    }
    t.Deadline = next;
    t.Started = started;
    acts.push_back(timerRepeat(n, std::chrono::duration_cast<std::chrono::seconds>(next - now).count()));
  }
}

Helper::Action Helper::timerDone(std::int64_t n) {
  return [this, n] {
    logf("timer {}: done", n);
    timerEP& ep = timers_[n - 1];
    ep.ending = true;
    ep.start->Set(false);
    ep.ending = false;
    // A controller that started the timer again meanwhile keeps it running.
    if (counting(n)) ep.start->Set(true);
    ep.set->Changed({0x0005});
    ep.done->Press();
  };
}

Helper::Action Helper::timerRepeat(std::int64_t n, std::int64_t again) {
  return [this, n, again] {
    logf("timer {}: done, again in {} s", n, again);
    timerEP& ep = timers_[n - 1];
    ep.set->Changed({0x0005});
    ep.done->Press();
  };
}

}  // namespace brivanta::helper
