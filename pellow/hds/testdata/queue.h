#pragma once
// Queue hands what the code under test produces on its tasks to the test,
// which waits for each item (bounded, for a loaded machine) instead of
// guessing how long the code takes.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace pellow::hds::testing {

template <typename T>
class Queue {
 public:
  void Push(T v) {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // The next item, or none when nothing came within a minute.
  std::optional<T> Pop() {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, std::chrono::seconds(60), [this] { return !items_.empty(); })) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  [[nodiscard]] std::size_t Size() {
    std::lock_guard lk(mu_);
    return items_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
};

}  // namespace pellow::hds::testing
