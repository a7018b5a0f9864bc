#pragma once
// FakeClock is a Clock that only moves when a test says so: Advance fires,
// in deadline order, every timer that falls due.
//
// Thread-safety: every method may be called from any task; timer functions
// run on the task that calls Advance, without the clock's lock.
#include <map>
#include <mutex>

#include "tandrel/transport/clock.h"

namespace tandrel::transport::testing {

class FakeClock final : public Clock {
 public:
  Time Now() override;
  Timer After(Duration d, std::function<void()> fn) override;
  void Advance(Duration d);
  // Timers still pending.
  [[nodiscard]] std::size_t Pending() const;

 private:
  mutable std::mutex mu_;
  // Guarded by mu_.
  Time now_{};
  std::uint64_t next_ = 0;
  std::map<std::pair<Time, std::uint64_t>, std::function<void()>> timers_;
};

}  // namespace tandrel::transport::testing
