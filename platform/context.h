#pragma once
// Context carries cancellation and a deadline down a call chain, as every
// blocking call of the program takes one. A Context is a cheap handle; copies
// share one state. Cancelling a parent cancels every child made from it.
//
//   auto [ctx, cancel] = WithCancel(parent);
//   if (ctx.Wait(1s)) return Fail(*ctx.Err());   // ended before the second passed
//
// Thread-safety: every method may be called from any task.
// Lifetime: a child keeps its parent's state alive; a parent holds its children
// weakly, so dropping a child without cancelling it leaks nothing.
// Errors: Err() is ErrCanceled after a cancel and ErrDeadlineExceeded after the
// deadline; both are sentinels.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "platform/error.h"

namespace platform {

extern const Error ErrCanceled;          // "context canceled"
extern const Error ErrDeadlineExceeded;  // "context deadline exceeded"

using CancelFunc = std::function<void()>;

class Context {
 public:
  // The root context: never cancelled, no deadline.
  [[nodiscard]] static Context Background();

  // True once the context has ended.
  [[nodiscard]] bool Done() const;
  // Why it ended, or nothing while it is live.
  [[nodiscard]] std::optional<Error> Err() const;
  [[nodiscard]] std::optional<std::chrono::steady_clock::time_point> Deadline() const;

  // Blocks until the context ends or d passes; true when it ended.
  bool Wait(std::chrono::steady_clock::duration d) const;
  // Blocks until the context ends.
  void Wait() const;

  // A descriptor that becomes readable when the context ends, for poll().
  // Made on first use; owned by the context.
  [[nodiscard]] int DoneFd() const;

  // Calls fn once when the context ends (at once when it already has), on the
  // task that ends it. fn must not block. Returns an id for StopCallback.
  std::uint64_t OnDone(std::function<void()> fn) const;
  // Drops a callback OnDone gave: it won't run, or, when the task ending the
  // context is running it, this waits until it has returned and its captures
  // are gone (unless called on that task), so what it uses may go once this
  // returns. Never call it holding a lock the callback takes.
  void StopCallback(std::uint64_t id) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;

  friend std::pair<Context, CancelFunc> MakeChild(const Context& parent, std::shared_ptr<State> s);

  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, std::function<void(const Error&)>> WithCancelCause(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                     std::chrono::steady_clock::time_point at);
};

[[nodiscard]] std::pair<Context, CancelFunc> WithCancel(const Context& parent);
[[nodiscard]] std::pair<Context, CancelFunc> WithDeadline(const Context& parent,
                                                          std::chrono::steady_clock::time_point at);
[[nodiscard]] std::pair<Context, CancelFunc> WithTimeout(const Context& parent,
                                                         std::chrono::steady_clock::duration d);
// As WithCancel, but the function ends the context with the error it is
// given (later calls do nothing): a limit timed on a Clock of its own ends
// its context with ErrDeadlineExceeded, as a deadline would.
[[nodiscard]] std::pair<Context, std::function<void(const Error&)>> WithCancelCause(const Context& parent);

// Sleep waits d or until ctx ends; an ended context gives its error.
[[nodiscard]] Result<void> Sleep(const Context& ctx, std::chrono::steady_clock::duration d);

}  // namespace platform
