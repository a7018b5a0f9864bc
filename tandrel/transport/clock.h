#pragma once
// Clock is where the transport takes its time and its timers from: the
// steady time of each received message (for the retransmission base
// interval) and one-shot timers for acknowledgements, retransmissions and
// handshake expiry. SystemClock uses the steady clock and the program's timer
// task; tests drive a manual clock instead.
//
// Thread-safety: every method may be called from any task.
// Lifetime: a timer's function is owned by the clock until it has run or the
// timer was stopped. Timer functions must not block (they share one task).
#include <chrono>
#include <functional>
#include <memory>

namespace tandrel::transport {

class Clock {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using Time = std::chrono::steady_clock::time_point;

  // A stoppable one-shot timer; a default one is stopped.
  class Timer {
   public:
    Timer() = default;
    explicit Timer(std::function<void()> stop) : stop_(std::move(stop)) {}
    // Stops the timer if it is still pending; later calls do nothing.
    void Stop() {
      if (stop_) {
        auto s = std::move(stop_);
        stop_ = nullptr;
        s();
      }
    }

   private:
    std::function<void()> stop_;
  };

  virtual ~Clock() = default;
  [[nodiscard]] virtual Time Now() = 0;
  // Runs fn once after d, unless the returned timer is stopped first.
  [[nodiscard]] virtual Timer After(Duration d, std::function<void()> fn) = 0;
};

// The steady clock and platform::AfterFunc; shared by every node.
[[nodiscard]] std::shared_ptr<Clock> SystemClock();

}  // namespace tandrel::transport
