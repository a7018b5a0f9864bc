#include "tandrel/server/testing/manual_clock.h"

#include <memory>

namespace tandrel::server::testing {

transport::Clock::Time ManualClock::Now() {
  std::lock_guard lk(mu_);
  return now_;
}

transport::Clock::Timer ManualClock::After(Duration d, std::function<void()> fn) {
  std::lock_guard lk(mu_);
  const auto key = std::pair{now_ + d, next_++};
  timers_.emplace(key, std::move(fn));
  return Timer([this, key] {
    std::lock_guard lk(mu_);
    timers_.erase(key);
  });
}

void ManualClock::Advance(Duration d) {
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
      now_ = std::max(now_, it->first.first);
      fn = std::move(it->second);
      timers_.erase(it);
    }
    fn();
  }
}

bool ManualClock::DueIn(Duration d) const {
  std::lock_guard lk(mu_);
  for (const auto& [key, fn] : timers_) {
    if (key.first == now_ + d) return true;
  }
  return false;
}

std::size_t ManualClock::Pending() const {
  std::lock_guard lk(mu_);
  return timers_.size();
}

}  // namespace tandrel::server::testing
