/*
 * Supplies the steady time and one-shot timers behind Clock. SystemClock builds one shared
 * instance on first use, safely even under concurrent calls; stopping a Timer stops the platform
 * timer it captured.
 */
#include "tandrel/transport/clock.h"

#include "platform/timer.h"

namespace tandrel::transport {
namespace {

class systemClock final : public Clock {
 public:
  Time Now() override { return std::chrono::steady_clock::now(); }
  Timer After(Duration d, std::function<void()> fn) override {
    platform::Timer t = platform::AfterFunc(d, std::move(fn));
    return Timer([t]() mutable { t.Stop(); });
  }
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static const std::shared_ptr<Clock> c = std::make_shared<systemClock>();
  return c;
}

}  // namespace tandrel::transport
