#pragma once
// ManualClock is the transport's manual test clock with one thing more: it
// shows when its timers are due, so a test can wait until a subscription has
// settled on its next deadline before moving time.
//
// Thread-safety: every method may be called from any task; due timers run
// on the task that calls Advance.
#include <map>
#include <mutex>

#include "tandrel/transport/testing/fake_clock.h"

namespace tandrel::server::testing {

class ManualClock final : public transport::Clock {
 public:
  Time Now() override { return inner_.Now(); }
  Timer After(Duration d, std::function<void()> fn) override;
  void Advance(Duration d) { inner_.Advance(d); }
  // Whether a pending timer falls due exactly d from now.
  [[nodiscard]] bool DueIn(Duration d) const;
  [[nodiscard]] std::size_t Pending() const { return inner_.Pending(); }

 private:
  void forget(std::uint64_t id);

  mutable transport::testing::FakeClock inner_;
  mutable std::mutex mu_;
  // Guarded by mu_: when each pending timer falls due.
  std::map<std::uint64_t, Time> due_;
  std::uint64_t next_ = 0;
};

}  // namespace tandrel::server::testing
