#pragma once
// Timer runs a function once after a delay, on the program's one timer task,
// unless stopped first. Used for retries, transitions and context deadlines.
//
// Thread-safety: Stop and Reset may be called from any task, also from inside
// the timer's own function.
// Lifetime: the function is owned by the timer service until it has run or the
// timer was stopped; a Timer handle may be dropped without stopping it.
// The function runs on the timer task: it must be short and must not block.
#include <chrono>
#include <cstdint>
#include <functional>

namespace platform {

class Timer {
 public:
  Timer() = default;
  // Stops the timer; true when it was pending (its function will not run).
  bool Stop();
  // Valid handle.
  explicit operator bool() const { return id_ != 0; }

 private:
  explicit Timer(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
  friend Timer AfterFunc(std::chrono::steady_clock::duration d, std::function<void()> fn);
  friend Timer AtFunc(std::chrono::steady_clock::time_point at, std::function<void()> fn);
};

Timer AfterFunc(std::chrono::steady_clock::duration d, std::function<void()> fn);
Timer AtFunc(std::chrono::steady_clock::time_point at, std::function<void()> fn);

}  // namespace platform
