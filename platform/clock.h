#pragma once
// Clock is the program's one source of time: the monotonic time that
// durations, deadlines and schedules are measured on, the wall-clock time that
// is shown and stored, one-shot timers, and a sleep that ends early with its
// context. The program uses SystemClock(); a package takes its clock through
// its Config, and tests pass a platform::testing::FakeClock to drive time by
// hand.
//
//   platform::Clock::Timer t = clock.AfterFunc(5s, [this] { expire(); });
//   ...                        // dropping t stops the timer if still pending
//
// Thread-safety: every method may be called from any task.
// Lifetime: a timer's function is kept until it has run or its handle has
// stopped it; the clock must outlive every timer it started.
// Timer functions run on the clock's timer task: short, and never blocking.
#include <chrono>
#include <functional>
#include <utility>

#include "platform/context.h"
#include "platform/error.h"

namespace platform {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Time = std::chrono::steady_clock::time_point;
  using WallTime = std::chrono::system_clock::time_point;

  // A pending one-shot timer. Dropping the handle stops the timer, so a timer
  // never outlives whoever holds it; a default handle holds nothing.
  class Timer {
   public:
    Timer() = default;
    // stop cancels the timer and tells whether it was still pending.
    explicit Timer(std::function<bool()> stop) : stop_(std::move(stop)) {}
    Timer(Timer&& o) noexcept : stop_(std::exchange(o.stop_, nullptr)) {}
    Timer& operator=(Timer&& o) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { Stop(); }
    // Stops the timer; true when it was still pending, so its function will
    // not run. Later calls give false.
    bool Stop();
    // Holds a timer that has not been stopped (it may have fired already).
    explicit operator bool() const { return static_cast<bool>(stop_); }

   private:
    std::function<bool()> stop_;
  };

  Clock() = default;
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;
  virtual ~Clock() = default;

  [[nodiscard]] virtual Time Now() = 0;
  [[nodiscard]] virtual WallTime Wall() = 0;
  // Runs fn once, d from now (soon for d ≤ 0), unless the returned timer is
  // stopped or dropped first.
  [[nodiscard]] virtual Timer AfterFunc(Duration d, std::function<void()> fn) = 0;
  // Waits d on this clock or until ctx ends; an ended context gives its error.
  [[nodiscard]] virtual Result<void> Sleep(const Context& ctx, Duration d);
  // Waits until this clock reaches t, or until ctx ends.
  [[nodiscard]] virtual Result<void> SleepUntil(const Context& ctx, Time t) { return Sleep(ctx, t - Now()); }
};

// std::chrono::steady_clock and system_clock, with the program's timer task.
[[nodiscard]] Clock& SystemClock();

// A child of parent limited to d on clock: it ends with ErrDeadlineExceeded
// once d has passed, or with ErrCanceled when cancel comes first. On the
// system clock that is WithTimeout's deadline, which sockets and requests
// see; on another clock (a test's) the timer ends it, and it reports no
// deadline, since that clock's times are not steady_clock's. Stopping the
// timer lifts a limit on another clock; dropping the whole cancels the
// context, so the limit lives for a scope:
//
//   auto [ctx, cancel, limit] = platform::WithLimit(clock, parent, 30s);
//   auto r = call(ctx);   // "context deadline exceeded" after 30 s
struct Limited {
  Context ctx;
  CancelFunc cancel;
  Clock::Timer timer;
  ~Limited() {
    if (cancel) cancel();
  }
};
[[nodiscard]] Limited WithLimit(Clock& clock, const Context& parent, Clock::Duration d);

}  // namespace platform
