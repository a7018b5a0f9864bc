#pragma once
// ManualClock is a transport::Clock for the server's tests that moves only
// when told, and shows when its timers are due, so a test can wait until a
// subscription has settled on its next deadline before moving time.
//
// Thread-safety: every method may be called from any task; due timers run
// on the task that calls Advance, without the clock's lock.
#include <map>
#include <mutex>

#include "tandrel/transport/clock.h"

namespace tandrel::server::testing {

class ManualClock final : public transport::Clock {
 public:
  Time Now() override;
  Timer After(Duration d, std::function<void()> fn) override;
  void Advance(Duration d);
  // Whether a timer is pending that falls due exactly d from now.
  [[nodiscard]] bool DueIn(Duration d) const;
  [[nodiscard]] std::size_t Pending() const;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  Time now_{};
  std::uint64_t next_ = 0;
  std::map<std::pair<Time, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace tandrel::server::testing
