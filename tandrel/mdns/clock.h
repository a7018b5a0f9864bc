#pragma once
// Clock is the time source of the responder, the browser and the resolver:
// the current steady time and one-shot timers. The program uses
// SystemClock(); tests drive time with a clock of their own.
//
// Thread-safety: every method may be called from any task.
// Lifetime: a timer's function is kept until it has run or was stopped.
// Timer functions must be short and must not block.
#include <chrono>
#include <functional>

namespace tandrel::mdns {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual TimePoint Now() = 0;
  // Runs fn once after d unless the returned function is called first.
  [[nodiscard]] virtual std::function<void()> AfterFunc(Duration d, std::function<void()> fn) = 0;
};

// std::chrono::steady_clock with the program's timer task.
[[nodiscard]] Clock& SystemClock();

}  // namespace tandrel::mdns
