#include "platform/log_throttle.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace platform {

struct LogThrottle::state {
  state(LogFunc l, CountLine c, Clock& k, Clock::Duration w)
      : logf(std::move(l)), count(std::move(c)), clock(k), window(w) {}

  // Fixed after construction.
  LogFunc logf;
  CountLine count;
  Clock& clock;
  Clock::Duration window;

  std::mutex mu;
  std::condition_variable written;
  // Guarded by mu.
  bool running = false;     // a line went out and its window has not ended quiet
  std::uint64_t held = 0;   // lines counted in the current window
  bool writing = false;     // the timer task is writing a count line
  bool gone = false;        // the throttle is being destroyed
  Clock::Timer timer;       // the end of the current window

  void armLocked(const std::shared_ptr<state>& self) {
    timer = clock.AfterFunc(window, [weak = std::weak_ptr<state>(self)] { windowEnded(weak); });
  }
};

LogThrottle::LogThrottle(LogFunc logf, CountLine count, Clock* clock, Clock::Duration window)
    : s_(std::make_shared<state>(std::move(logf), std::move(count), clock != nullptr ? *clock : SystemClock(),
                                 window)) {}

LogThrottle::~LogThrottle() {
  std::unique_lock lock(s_->mu);
  s_->gone = true;
  s_->timer.Stop();
  s_->written.wait(lock, [this] { return !s_->writing; });
}

void LogThrottle::Log(std::string_view line) {
  {
    std::lock_guard lock(s_->mu);
    if (s_->gone) return;
    if (s_->running) {
      ++s_->held;
      return;
    }
    s_->running = true;
    s_->held = 0;
    s_->armLocked(s_);
  }
  if (s_->logf) s_->logf(line);
}

void LogThrottle::windowEnded(const std::weak_ptr<state>& weak) {
  const std::shared_ptr<state> s = weak.lock();
  if (!s) return;
  std::uint64_t n = 0;
  {
    std::lock_guard lock(s->mu);
    if (s->gone) return;
    n = std::exchange(s->held, 0);
    if (n == 0) {
      // A quiet window: the next line starts a new run and goes out whole.
      s->running = false;
      return;
    }
    // Lines keep coming: count them through one more window.
    s->armLocked(s);
    s->writing = true;
  }
  if (s->logf && s->count) s->logf(s->count(n));
  {
    std::lock_guard lock(s->mu);
    s->writing = false;
  }
  s->written.notify_all();
}

}  // namespace platform
