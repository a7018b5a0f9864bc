#pragma once
// Stand-ins for the bulb's tests: a light that keeps every change it is asked
// to apply and counts the polls of its state, and a fresh directory per test.
//
// Thread-safety: RecordingLight is safe from the bulb's loop and the test
// task at once; the rest are plain functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/lights/backend.h"

namespace brivanta::lights::testing {

// A light that records what it is asked and answers with the state it is set
// to; a subclass decides what an applied change does.
class RecordingLight : public Backend {
 public:
  platform::Result<void> Apply(const platform::Context&, const Change& c) final {
    std::lock_guard lk(mu_);
    applied_.push_back(c);
    cv_.notify_all();
    return applyLocked(c);
  }
  platform::Result<lights::Caps> Caps(const platform::Context&) final { return lights::Caps{}; }
  platform::Result<lights::State> State(const platform::Context&) final {
    std::lock_guard lk(mu_);
    ++polls_;
    cv_.notify_all();
    return state_;
  }

  void Set(const lights::State& s) {
    std::lock_guard lk(mu_);
    state_ = s;
  }
  std::vector<Change> Applied() {
    std::lock_guard lk(mu_);
    return applied_;
  }
  // Waits until n changes were applied in all; gives them.
  std::vector<Change> WaitApplied(std::size_t n) {
    std::unique_lock lk(mu_);
    EXPECT_TRUE(cv_.wait_for(lk, std::chrono::seconds(20), [&] { return applied_.size() >= n; }))
        << "applied " << applied_.size();
    return applied_;
  }
  // Waits until a change that pred accepts was applied.
  bool WaitFor(const std::function<bool(const Change&)>& pred) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20),
                        [&] { return std::any_of(applied_.begin(), applied_.end(), pred); });
  }
  // Waits until `more` further polls have finished asking.
  void WaitPolls(int more) {
    std::unique_lock lk(mu_);
    const int want = polls_ + more;
    EXPECT_TRUE(cv_.wait_for(lk, std::chrono::seconds(20), [&] { return polls_ >= want; }));
  }

 protected:
  // What the light makes of a recorded change; called with mu_ held.
  virtual platform::Result<void> applyLocked(const Change&) { return {}; }

  std::mutex mu_;
  lights::State state_;  // guarded by mu_

 private:
  std::condition_variable cv_;
  std::vector<Change> applied_;
  int polls_ = 0;
};

// An empty directory for the running test under the system's temporary
// directory, cleared of what an earlier run left there.
inline std::filesystem::path FreshTestDir(std::string_view prefix) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() /
                       (std::string(prefix) + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

}  // namespace brivanta::lights::testing
