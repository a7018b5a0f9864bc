#pragma once
// A device's run loop under test: started on a task of its own and stopped
// (its context cancelled, the task waited for) when the runLoop goes, so an
// assertion that fails and returns early still ends the loop instead of
// leaving the test waiting for it; and the checks of the waits it takes on
// a fake clock.
//
//   driver::testing::runLoop loop([&](const platform::Context& ctx) { dev->Run(ctx); });
//   ASSERT_TRUE(driver::testing::waitsInTurn(clock, {20s, 40s, 60s}));  // after failed polls
//   loop.stop();
//
// Thread-safety: one test owns a runLoop; the loop runs on its own task.
// Lifetime: what the loop uses (the device, the clock, the fakes) must
// outlive the runLoop, or the test stops it first.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>

#include "platform/context.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::driver::testing {

class runLoop {
 public:
  explicit runLoop(std::function<void(const platform::Context&)> run) {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    cancel_ = std::move(cancel);
    started_ = tasks_.Go("run loop", [ctx = ctx, run = std::move(run)] { run(ctx); });
  }
  runLoop(const runLoop&) = delete;
  runLoop& operator=(const runLoop&) = delete;
  ~runLoop() { stop(); }

  // Whether the loop's task started.
  [[nodiscard]] bool started() const { return started_; }
  // Ends the loop and waits for it; later calls do nothing.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    cancel_();
    tasks_.Wait();
  }

 private:
  platform::CancelFunc cancel_;
  bool started_ = false;
  bool stopped_ = false;
  platform::TaskGroup tasks_;  // last: waits for the loop before the rest goes
};

// Whether the loop on clock next waits d: one timer armed (waited for on
// real time, bounded) and due d from now.
inline ::testing::AssertionResult waitsNext(platform::testing::FakeClock& clock,
                                            platform::testing::FakeClock::Duration d) {
  if (!clock.WaitForTimers(1)) return ::testing::AssertionFailure() << "no timer armed";
  if (!clock.DueIn(d)) {
    const auto next = clock.NextIn();
    return ::testing::AssertionFailure()
           << "want a wait of " << std::chrono::duration_cast<std::chrono::milliseconds>(d).count() << " ms, next is "
           << (next ? std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*next).count()) + " ms"
                    : std::string("none"));
  }
  return ::testing::AssertionSuccess();
}

// Whether the loop on clock waits each of waits in turn, the clock moved on
// by each once it is armed.
inline ::testing::AssertionResult waitsInTurn(platform::testing::FakeClock& clock,
                                              std::initializer_list<platform::testing::FakeClock::Duration> waits) {
  std::size_t i = 0;
  for (const auto d : waits) {
    if (auto r = waitsNext(clock, d); !r) return r << " (wait " << i << ")";
    clock.Advance(d);
    ++i;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace brivanta::driver::testing
