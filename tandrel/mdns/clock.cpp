/*
 * Backs Clock with std::chrono::steady_clock and the platform's one-shot timers, behind a single
 * shared instance.
 */
#include "tandrel/mdns/clock.h"

#include "platform/timer.h"

namespace tandrel::mdns {

namespace {

class systemClock final : public Clock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  std::function<void()> AfterFunc(Duration d, std::function<void()> fn) override {
    platform::Timer t = platform::AfterFunc(d, std::move(fn));
    // t is captured by value, so the returned function stays usable after AfterFunc has returned.
    return [t]() mutable { t.Stop(); };
  }
};

}  // namespace

Clock& SystemClock() {
  static systemClock c;
  return c;
}

}  // namespace tandrel::mdns
