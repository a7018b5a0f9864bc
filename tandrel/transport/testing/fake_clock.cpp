/*
 * Timers sit in a map ordered by deadline and then by a sequence number, so the first entry is the
 * next to run and timers due together fire in the order they were set.
 */
#include "tandrel/transport/testing/fake_clock.h"

#include <memory>

namespace tandrel::transport::testing {

Clock::Time FakeClock::Now() {
  std::lock_guard lk(mu_);
  return now_;
}

Clock::Timer FakeClock::After(Duration d, std::function<void()> fn) {
  std::lock_guard lk(mu_);
  const auto key = std::make_pair(now_ + d, ++next_);
  timers_.emplace(key, std::move(fn));
  return Timer([this, key] {
    std::lock_guard lk(mu_);
    timers_.erase(key);
  });
}

void FakeClock::Advance(Duration d) {
  Time end;
  {
    std::lock_guard lk(mu_);
    end = now_ + d;
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(mu_);
      auto it = timers_.begin();
      if (it == timers_.end() || it->first.first > end) {
        now_ = end;
        return;
      }
      // Time stops at each deadline before its function runs, so a 4 ms timer that sets itself
      // again fires at 4 and 8 within a 10 ms Advance.
      now_ = it->first.first;
      fn = std::move(it->second);
      timers_.erase(it);
    }
    fn();
  }
}

std::size_t FakeClock::Pending() const {
  std::lock_guard lk(mu_);
  return timers_.size();
}

}  // namespace tandrel::transport::testing
