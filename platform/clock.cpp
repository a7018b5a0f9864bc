/*
 * Implements the timer handle, the context-aware sleep, the system clock and time-limited
 * contexts. A sleep or a limit on another clock is built from that clock's AfterFunc, whose
 * function ends a derived context.
 */
#include "platform/clock.h"

#include "platform/timer.h"

namespace platform {

Clock::Timer& Clock::Timer::operator=(Timer&& o) noexcept {
  if (this != &o) {
    Stop();
    stop_ = std::exchange(o.stop_, nullptr);
  }
  return *this;
}

bool Clock::Timer::Stop() {
  if (!stop_) return false;
  // Emptied before the call, so a second Stop finds nothing and gives false.
  auto stop = std::exchange(stop_, nullptr);
  return stop();
}

Result<void> Clock::Sleep(const Context& ctx, Duration d) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (d <= Duration::zero()) return {};
  auto [wake, cancel] = WithCancel(ctx);
  Timer t = AfterFunc(d, cancel);
  wake.Wait();
  // wake ends both when the timer fires and when ctx does, so ctx itself is asked which it was.
  if (auto err = ctx.Err()) return Fail(*err);
  return {};
}

namespace {

class System final : public Clock {
 public:
  Time Now() override { return std::chrono::steady_clock::now(); }
  WallTime Wall() override { return std::chrono::system_clock::now(); }
  Timer AfterFunc(Duration d, std::function<void()> fn) override {
    platform::Timer t = platform::AfterFunc(d, std::move(fn));
    return Timer([t]() mutable { return t.Stop(); });
  }
  Result<void> Sleep(const Context& ctx, Duration d) override { return platform::Sleep(ctx, d); }
};

}  // namespace

Clock& SystemClock() {
  static System* clock = new System();  // never destroyed: timers may fire during exit
  return *clock;
}

Limited WithLimit(Clock& clock, const Context& parent, Clock::Duration d) {
  if (&clock == &SystemClock()) {
    auto [ctx, cancel] = WithTimeout(parent, d);
    return {std::move(ctx), std::move(cancel), {}};
  }
  // A cause is needed because the timer and the caller's cancel end the same context with
  // different errors; whichever comes first stays.
  auto [ctx, end] = WithCancelCause(parent);
  Clock::Timer timer = clock.AfterFunc(d, [end] { end(ErrDeadlineExceeded); });
  return {std::move(ctx), [end] { end(ErrCanceled); }, std::move(timer)};
}

}  // namespace platform
