#pragma once
// holder keeps at most one open connection for a run of actions that come in
// quick succession (a person turning a camera step by step), so that each
// action does not dial and sign in again. A kept connection is checked every
// `every` with a cheap request and ended after `idle` without use or at the
// first failed check.
//
//   holder<Conn> h(dial, alive, end, 4s, 60s, clock);
//   auto r = h.do_(ctx, Keep::kYes, broken, [&](Conn& c) { return c.Stop(); });
//
// Thread-safety: do_ and close may be called from any task; do_ holds the
// lock for the whole action, network work included. The keeper never waits
// for that lock: a check that finds the holder busy is skipped.
// Lifetime: the destructor stops the keeper, waits for it and ends the held
// connection. The clock must outlive the holder.
// Errors: do_ gives the action's error or the dial's.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/task_group.h"

namespace brivanta::drivers::reolink {

// Whether an action's connection is kept for the actions that follow.
enum class Keep { kNo, kYes };

template <typename C>
class holder {
 public:
  using Ptr = std::unique_ptr<C>;
  using DialFunc = std::function<platform::Result<Ptr>(const platform::Context&)>;
  using AliveFunc = std::function<platform::Result<void>(C&)>;
  using EndFunc = std::function<void(Ptr)>;
  // Whether an action's error means the connection can't be used any more.
  using BrokenFunc = std::function<bool(const platform::Error&)>;
  using WorkFunc = std::function<platform::Result<void>(C&)>;

  holder(DialFunc dial, AliveFunc alive, EndFunc end, platform::Clock::Duration every,
         platform::Clock::Duration idle, platform::Clock& clock)
      : dial_(std::move(dial)),
        alive_(std::move(alive)),
        end_(std::move(end)),
        every_(every),
        idle_(idle),
        clock_(clock) {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    stopCtx_ = std::move(ctx);
    stop_ = std::move(cancel);
  }
  ~holder() {
    stop_();
    tasks_.Cancel();
    tasks_.Wait();
    close();
  }
  holder(const holder&) = delete;
  holder& operator=(const holder&) = delete;

  // Runs fn on the held connection, or on a freshly dialled one when none is
  // held or the held one broke (broken says yes to fn's error). With
  // Keep::kYes the connection is held afterwards and counts as used; with
  // Keep::kNo a held one is used without counting and a new one is ended.
  // (`do` itself is a keyword.)
  [[nodiscard]] platform::Result<void> do_(const platform::Context& ctx, Keep keepIt, const BrokenFunc& broken,
                                           const WorkFunc& fn) {
    std::lock_guard lock(mu_);
    if (held_) {
      auto r = fn(*c_);
      if (r || !broken(r.error())) {
        if (keepIt == Keep::kYes) last_ = clock_.Now();
        return r;
      }
      dropLocked();
    }
    auto c = dial_(ctx);
    if (!c) return platform::Fail(c.error());
    auto r = fn(**c);
    if (keepIt == Keep::kNo || (!r && broken(r.error()))) {
      end_(std::move(*c));
      return r;
    }
    c_ = std::move(*c);
    held_ = true;
    last_ = clock_.Now();
    const int gen = ++gen_;
    // Unwatched, the connection would be held for good, idle or dead: it is
    // ended at once instead, and the next action dials again.
    if (!tasks_.Go("reolink held connection", [this, gen] { keep(gen); })) dropLocked();
    return r;
  }

  // Ends the held connection, if any.
  void close() {
    std::lock_guard lock(mu_);
    dropLocked();
  }

 private:
  // Checks the connection of generation gen every every_ until it is gone,
  // replaced, idle too long or fails its check.
  void keep(int gen) {
    platform::Clock::Time next = clock_.Now();
    for (;;) {
      next += every_;
      if (!clock_.SleepUntil(stopCtx_, next)) return;
      std::unique_lock lock(mu_, std::try_to_lock);
      if (!lock.owns_lock()) continue;  // an action runs: skip this tick
      if (!held_ || gen != gen_) return;
      if (clock_.Now() - last_ >= idle_) {
        dropLocked();
        return;
      }
      if (!alive_(*c_)) {
        dropLocked();
        return;
      }
    }
  }

  void dropLocked() {
    if (!held_) return;
    held_ = false;
    end_(std::move(c_));
  }

  // Fixed after construction.
  const DialFunc dial_;
  const AliveFunc alive_;
  const EndFunc end_;
  const platform::Clock::Duration every_;
  const platform::Clock::Duration idle_;

  std::mutex mu_;
  // Guarded by mu_.
  Ptr c_;
  bool held_ = false;
  int gen_ = 0;
  platform::Clock::Time last_{};

  platform::Clock& clock_;
  platform::Context stopCtx_ = platform::Context::Background();  // ends with the holder
  platform::CancelFunc stop_;
  platform::TaskGroup tasks_;  // the keeper; last, so it ends before the fields it uses go
};

}  // namespace brivanta::drivers::reolink
