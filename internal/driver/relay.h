#pragma once
// The last value a controller asked for, sent by one task at a time: a
// value asked for while another is being sent is sent next, and several
// asked for meanwhile collapse into the latest. For writes that Home is
// answered for at once and that reach the device afterwards.
//
//   bool fresh = relay_.Want(open);
//   if (fresh && !tasks_.Go("acme valve", [self] { self->relay_.Drain([&](bool v) { self->send(v); }); })) {
//     relay_.Abandon();
//   }
//
// Thread-safety: Want, Drain and Abandon may be called from any task; Drain
// runs send on its own task, without the lock held.
#include <functional>
#include <mutex>
#include <optional>

namespace brivanta::driver {

template <typename T>
class latestSender {
 public:
  // Keeps v as the next to send; true when no sending task runs, so the
  // caller starts one (which calls Drain).
  [[nodiscard]] bool Want(T v) {
    std::lock_guard lk(mu_);
    want_ = std::move(v);
    if (sending_) return false;
    sending_ = true;
    return true;
  }
  // Sends each value kept until none is left.
  void Drain(const std::function<void(T)>& send) {
    for (;;) {
      std::optional<T> v;
      {
        std::lock_guard lk(mu_);
        if (!want_) {
          sending_ = false;
          return;
        }
        v = std::move(want_);
        want_.reset();
      }
      send(std::move(*v));
    }
  }
  // Whether a value is waiting or being sent.
  [[nodiscard]] bool Sending() {
    std::lock_guard lk(mu_);
    return sending_;
  }
  // The sending task could not be started: nothing is waiting any more.
  void Abandon() {
    std::lock_guard lk(mu_);
    sending_ = false;
    want_.reset();
  }

 private:
  std::mutex mu_;
  std::optional<T> want_;  // guarded by mu_
  bool sending_ = false;   // guarded by mu_
};

}  // namespace brivanta::driver
