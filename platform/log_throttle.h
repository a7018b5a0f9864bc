#pragma once
// LogThrottle keeps a flood of like lines (refusals of requests anyone on the
// network may send) from drowning the log and pushing everything else out of
// the ring: the first line goes out whole, the ones after it are only
// counted, and when a window (a minute unless told) ends with some counted,
// one line says how many. A window in which none were counted ends the run
// without a line, so the next one goes out whole again.
//
//   platform::LogThrottle refused(logf, [](std::uint64_t n) {
//     return fmt::format("hap: {} more pair setups refused in the last minute", n);
//   });
//   refused.Log(fmt::format("hap: pair setup from {} refused: {}", peer, why));
//
// Thread-safety: Log may be called from any task. No lock is held while a
// line is written; a count line is written on the clock's timer task.
// Lifetime: the clock must outlive the throttle. Once the destructor has
// returned, logf and count are no longer called (it waits for a count line
// being written).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/log.h"

namespace platform {

class LogThrottle {
 public:
  // The line that says n lines were held back in the window just ended.
  using CountLine = std::function<std::string(std::uint64_t n)>;

  // clock null: SystemClock(). window must be above zero.
  LogThrottle(LogFunc logf, CountLine count, Clock* clock = nullptr,
              Clock::Duration window = std::chrono::minutes(1));
  ~LogThrottle();
  LogThrottle(const LogThrottle&) = delete;
  LogThrottle& operator=(const LogThrottle&) = delete;

  // Writes line, or counts it when a line already went out in this run.
  void Log(std::string_view line);

 private:
  struct state;
  static void windowEnded(const std::weak_ptr<state>& weak);

  // Shared with the window's timer, which may fire while the throttle goes.
  const std::shared_ptr<state> s_;
};

}  // namespace platform
