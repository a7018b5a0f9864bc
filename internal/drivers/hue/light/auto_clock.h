#pragma once
// AutoClock is the clock of this package's tests: a platform FakeClock whose
// sleeps move time forward by their length at once, with the time passed
// since it was made, and a hook a test may set to act when something sleeps.
// Tests only.
//
// Thread-safety: any task; OnSleep is set before the code under test runs.
// Lifetime: must outlive whatever was given it.
#include <chrono>
#include <functional>
#include <utility>

#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::hue::light::testing {

class AutoClock final : public platform::Clock {
 public:
  AutoClock() : start_(fake_.Now()) { fake_.SetAutoAdvance(true); }

  Time Now() override { return fake_.Now(); }
  WallTime Wall() override { return fake_.Wall(); }
  Timer AfterFunc(Duration d, std::function<void()> fn) override { return fake_.AfterFunc(d, std::move(fn)); }
  // Hands the sleep to OnSleep when set, with the clock to sleep on.
  platform::Result<void> Sleep(const platform::Context& ctx, Duration d) override {
    if (OnSleep) return OnSleep(ctx, d, fake_);
    return fake_.Sleep(ctx, d);
  }

  // Time passed since the clock was made.
  [[nodiscard]] std::chrono::nanoseconds Elapsed() { return fake_.Now() - start_; }
  void Advance(Duration d) { fake_.Advance(d); }

  std::function<platform::Result<void>(const platform::Context&, Duration, platform::Clock& inner)> OnSleep;

 private:
  platform::testing::FakeClock fake_;
  const Time start_;
};

}  // namespace brivanta::drivers::hue::light::testing
