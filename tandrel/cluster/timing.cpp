/*
 * Wraps the steady clock and the platform timer in callables; the returned stop function keeps its
 * own copy of the timer handle.
 */
#include "tandrel/cluster/timing.h"

#include "platform/timer.h"

namespace tandrel::cluster {

Clock platformClock() {
  return [] { return std::chrono::steady_clock::now(); };
}

AfterFunc platformAfter() {
  return [](std::chrono::nanoseconds d, std::function<void()> action) -> StopFunc {
    platform::Timer t = platform::AfterFunc(d, std::move(action));
    return [t]() mutable { return t.Stop(); };
  };
}

}  // namespace tandrel::cluster
