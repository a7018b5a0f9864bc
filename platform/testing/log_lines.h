#pragma once
// LogLines collects what a component logs through a platform::LogFunc, so a
// test can wait for a line and look at them all.
//
//   platform::testing::LogLines log;
//   cfg.Logf = log.Func();
//   ASSERT_TRUE(log.WaitFor("node: commissioned"));
//
// Thread-safety: the function it hands out may be called from any task.
// Lifetime: it must outlive every use of that function.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace platform::testing {

class LogLines {
 public:
  [[nodiscard]] LogFunc Func() {
    return [this](std::string_view m) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(m);
      cv_.notify_all();
    };
  }
  // True once a line starting with prefix is logged (at most 60 s, for a
  // loaded machine).
  [[nodiscard]] bool WaitFor(const std::string& prefix) { return WaitFor(prefix, 1); }
  // True once n lines starting with prefix are logged (at most 60 s).
  [[nodiscard]] bool WaitFor(const std::string& prefix, std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(60), [&] {
      return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
               return l.starts_with(prefix);
             })) >= n;
    });
  }
  // Whether exactly this line was logged.
  [[nodiscard]] bool Has(const std::string& line) {
    std::lock_guard lk(mu_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // The first line starting with prefix; empty when there is none.
  [[nodiscard]] std::string Line(const std::string& prefix) {
    std::lock_guard lk(mu_);
    const std::string* l = find(prefix);
    return l ? *l : "";
  }
  // Every line so far, each ended by a newline.
  [[nodiscard]] std::string All() {
    std::lock_guard lk(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  const std::string* find(const std::string& prefix) const {
    for (const auto& l : lines_) {
      if (l.starts_with(prefix)) return &l;
    }
    return nullptr;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace platform::testing
