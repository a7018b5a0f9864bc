#pragma once
// Chan<T> is a channel between tasks: a FIFO queue with a capacity (0 means
// unbuffered: a send waits until a receiver has taken the value) and a close.
// A task that waits on several sources receives from one Chan of a variant.
//
// Thread-safety: every method may be called from any task.
// Errors: Send on a closed channel gives ErrChanClosed; Recv on a closed and
// drained channel gives ErrChanClosed; an ended context gives its error.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <algorithm>
#include <cstdint>
#include <optional>

#include "platform/context.h"
#include "platform/error.h"

namespace platform {

extern const Error ErrChanClosed;  // "channel closed"

template <typename T>
class Chan {
 public:
  explicit Chan(std::size_t capacity = 0) : cap_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // Blocks while the channel is full (or, unbuffered, until received).
  [[nodiscard]] Result<void> Send(const Context& ctx, T v) {
    Watcher w(ctx, *this);
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return closed_ || q_.size() < std::max<std::size_t>(cap_, 1) || ctx.Done(); });
    if (closed_) return Fail(ErrChanClosed);
    if (ctx.Done()) return Fail(*ctx.Err());
    q_.push_back(std::move(v));
    const std::uint64_t ticket = ++sent_;
    cv_.notify_all();
    if (cap_ == 0) {
      cv_.wait(lk, [&] { return received_ >= ticket || closed_ || ctx.Done(); });
    }
    return {};
  }

  // Never blocks; false when full or closed.
  bool TrySend(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() >= std::max<std::size_t>(cap_, 1)) return false;
    q_.push_back(std::move(v));
    ++sent_;
    cv_.notify_all();
    return true;
  }

  [[nodiscard]] Result<T> Recv(const Context& ctx) {
    Watcher w(ctx, *this);
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !q_.empty() || closed_ || ctx.Done(); });
    if (q_.empty()) return Fail(closed_ ? ErrChanClosed : *ctx.Err());
    T v = std::move(q_.front());
    q_.pop_front();
    ++received_;
    cv_.notify_all();
    return v;
  }

  // Never blocks; nothing when empty.
  std::optional<T> TryRecv() {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    ++received_;
    cv_.notify_all();
    return v;
  }

  // Values already queued can still be received after Close.
  void Close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }

  std::size_t Len() const {
    std::lock_guard lk(mu_);
    return q_.size();
  }

 private:
  // Wakes the waiters when ctx ends. Made before mu_ is taken and dropped after
  // it is released, because the callback takes mu_ itself.
  class Watcher {
   public:
    Watcher(const Context& ctx, Chan& c) : ctx_(ctx) {
      id_ = ctx.OnDone([&c] {
        std::lock_guard lk(c.mu_);
        c.cv_.notify_all();
      });
    }
    ~Watcher() {
      if (id_ != 0) ctx_.StopCallback(id_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

   private:
    const Context& ctx_;
    std::uint64_t id_ = 0;
  };

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::deque<T> q_;
  bool closed_ = false;
  std::uint64_t sent_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace platform
