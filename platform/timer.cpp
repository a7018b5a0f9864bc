#include "platform/timer.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace platform {
namespace {

// One task serves every timer of the process; it lives until the process ends.
class TimerService {
 public:
  static TimerService& Get() {
    static TimerService* s = new TimerService();  // never destroyed: timers may fire during exit
    return *s;
  }

  std::uint64_t Add(std::chrono::steady_clock::time_point at, std::function<void()> fn) {
    std::lock_guard lk(mu_);
    const std::uint64_t id = ++next_;
    auto it = queue_.emplace(at, id);
    pending_.emplace(id, Entry{std::move(fn), it});
    // The serving task wakes by itself for the earliest timer; only a new
    // earliest one changes its wait. Waking it for every timer cost a task
    // switch per web request, each of which arms a later deadline.
    if (it == queue_.begin()) cv_.notify_one();
    return id;
  }

  bool Stop(std::uint64_t id) {
    std::lock_guard lk(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end()) return false;
    queue_.erase(it->second.pos);
    pending_.erase(it);
    return true;
  }

 private:
  using Queue = std::multimap<std::chrono::steady_clock::time_point, std::uint64_t>;
  struct Entry {
    std::function<void()> fn;
    Queue::iterator pos;
  };

  TimerService() : thread_([this] { Loop(); }) { thread_.detach(); }

  void Loop() {
    std::unique_lock lk(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto first = queue_.begin();
      if (first->first > std::chrono::steady_clock::now()) {
        // A copy: Stop may erase the entry (and its key) while we wait.
        const auto at = first->first;
        cv_.wait_until(lk, at);
        continue;
      }
      auto it = pending_.find(first->second);
      std::function<void()> fn = std::move(it->second.fn);
      pending_.erase(it);
      queue_.erase(first);
      lk.unlock();
      fn();
      lk.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Queue queue_;
  std::unordered_map<std::uint64_t, Entry> pending_;
  std::uint64_t next_ = 0;
  std::thread thread_;
};

}  // namespace

bool Timer::Stop() { return id_ != 0 && TimerService::Get().Stop(id_); }

Timer AfterFunc(std::chrono::steady_clock::duration d, std::function<void()> fn) {
  return Timer(TimerService::Get().Add(std::chrono::steady_clock::now() + d, std::move(fn)));
}

Timer AtFunc(std::chrono::steady_clock::time_point at, std::function<void()> fn) {
  return Timer(TimerService::Get().Add(at, std::move(fn)));
}

}  // namespace platform
