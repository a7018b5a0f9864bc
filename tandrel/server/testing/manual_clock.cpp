/*
 * Wraps the fake clock and keeps a table of due times beside it, filled when a timer is set and
 * trimmed when it fires or is stopped.
 */
#include "tandrel/server/testing/manual_clock.h"

namespace tandrel::server::testing {

transport::Clock::Timer ManualClock::After(Duration d, std::function<void()> fn) {
  std::uint64_t id = 0;
  {
    std::lock_guard lk(mu_);
    id = next_++;
    // Recorded before the timer is armed, since a timer that fired first would leave its entry
    // behind.
    due_[id] = inner_.Now() + d;
  }
  auto t = inner_.After(d, [this, id, fn = std::move(fn)] {
    forget(id);
    fn();
  });
  return Timer([this, id, t]() mutable {
    forget(id);
    t.Stop();
  });
}

bool ManualClock::DueIn(Duration d) const {
  std::lock_guard lk(mu_);
  const Time at = inner_.Now() + d;
  for (const auto& [id, when] : due_) {
    if (when == at) return true;
  }
  return false;
}

void ManualClock::forget(std::uint64_t id) {
  std::lock_guard lk(mu_);
  due_.erase(id);
}

}  // namespace tandrel::server::testing
