#pragma once
// Mailbox carries answers from the event loop to a task that waits for them:
// a handshake's session, a request's response, a conversation's messages. The
// event loop puts without ever waiting; the waiting task gets the first
// value, or the mailbox's failure, or gives up when its own context ends or
// the node closes.
//
// Thread-safety: every method may be called from any task.
// Lifetime: always held by std::shared_ptr (Make), because context callbacks
// that wake a waiter keep it alive while they run.
// Errors: Wait gives the failure set by Fail, ErrNodeClosed once `closed`
// has ended, or the caller's context error.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/context.h"
#include "platform/error.h"
#include "tandrel/transport/errors.h"

namespace tandrel::transport {

template <typename T>
class Mailbox : public std::enable_shared_from_this<Mailbox<T>> {
 public:
  [[nodiscard]] static std::shared_ptr<Mailbox> Make(std::size_t capacity) {
    return std::shared_ptr<Mailbox>(new Mailbox(capacity));
  }

  // Adds v unless the mailbox is full; never waits.
  bool Put(T v) {
    {
      std::lock_guard lk(mu_);
      if (q_.size() >= cap_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_all();
    return true;
  }

  // Records the first failure; values already put are still given first.
  void Fail(platform::Error err) {
    {
      std::lock_guard lk(mu_);
      if (err_) return;
      err_ = std::move(err);
    }
    cv_.notify_all();
  }

  // Drops the values not yet taken.
  void Clear() {
    std::lock_guard lk(mu_);
    q_.clear();
  }

  // The first value put and not yet taken, without waiting.
  [[nodiscard]] std::optional<T> TryTake() {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    std::optional<T> out(std::move(q_.front()));
    q_.pop_front();
    return out;
  }

  [[nodiscard]] bool Full() const {
    std::lock_guard lk(mu_);
    return q_.size() >= cap_;
  }

  [[nodiscard]] platform::Result<T> Wait(const platform::Context& ctx, const platform::Context& closed) {
    auto self = this->shared_from_this();
    auto wake = [self] {
      { std::lock_guard lk(self->mu_); }
      self->cv_.notify_all();
    };
    const auto id1 = ctx.OnDone(wake);
    const auto id2 = closed.OnDone(wake);
    platform::Result<T> out = platform::Fail(ErrNodeClosed);
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !q_.empty() || err_ || ctx.Done() || closed.Done(); });
      if (!q_.empty()) {
        out = std::move(q_.front());
        q_.pop_front();
      } else if (err_) {
        out = platform::Fail(*err_);
      } else if (closed.Done()) {
        out = platform::Fail(ErrNodeClosed);
      } else {
        out = platform::Fail(*ctx.Err());
      }
    }
    if (id1 != 0) ctx.StopCallback(id1);
    if (id2 != 0) closed.StopCallback(id2);
    return out;
  }

 private:
  explicit Mailbox(std::size_t capacity) : cap_(capacity) {}

  const std::size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  std::deque<T> q_;
  std::optional<platform::Error> err_;
};

}  // namespace tandrel::transport
