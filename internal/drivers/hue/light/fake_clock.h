#pragma once
// FakeClock drives a Clock for tests: time stands still until something
// sleeps, and a sleep moves time forward by its length at once. Tests only.
//
// Thread-safety: any task.
#include <chrono>
#include <memory>
#include <mutex>

#include "internal/drivers/hue/light/clock.h"

namespace brivanta::drivers::hue::light::testing {

class FakeClock {
 public:
  FakeClock() : s_(std::make_shared<S>()) {}
  [[nodiscard]] Clock clock() const {
    auto s = s_;
    return Clock{[s] {
                   std::lock_guard lk(s->mu);
                   return std::chrono::steady_clock::time_point(s->t);
                 },
                 [s] {
                   std::lock_guard lk(s->mu);
                   return s->wall0 + std::chrono::duration_cast<std::chrono::system_clock::duration>(s->t);
                 },
                 [s](const platform::Context& ctx, std::chrono::nanoseconds d) -> platform::Result<void> {
                   if (auto err = ctx.Err()) return std::unexpected(*err);
                   std::lock_guard lk(s->mu);
                   if (d.count() > 0) s->t += d;
                   return {};
                 }};
  }
  // Time passed since the start.
  [[nodiscard]] std::chrono::nanoseconds Elapsed() const {
    std::lock_guard lk(s_->mu);
    return s_->t - std::chrono::hours(1);
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lk(s_->mu);
    s_->t += d;
  }

 private:
  struct S {
    std::mutex mu;
    std::chrono::nanoseconds t{std::chrono::hours(1)};
    std::chrono::system_clock::time_point wall0{std::chrono::sys_days{std::chrono::year(2026) / 1 / 15} +
                                                std::chrono::hours(17)};
  };
  std::shared_ptr<S> s_;
};

}  // namespace brivanta::drivers::hue::light::testing
