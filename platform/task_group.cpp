#include "platform/task_group.h"

#include <utility>

#include "platform/task.h"

namespace platform {

bool TaskGroup::Go(std::string name, std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (closed_) return false;
    ++live_;
  }
  ::platform::Go(std::move(name), [this, fn = std::move(fn)]() mutable {
    // Declared first so it runs last: the task counts as ended only after the
    // function and its captures are gone, since the waiter may then destroy
    // what they refer to.
    struct Ender {
      TaskGroup* g;
      ~Ender() { g->ended(); }
    } ender{this};
    auto run = std::move(fn);
    run();
  }).detach();
  return true;
}

void TaskGroup::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
}

void TaskGroup::ended() {
  // Notify under the lock: once it is released the waiter may destroy us.
  std::lock_guard lk(mu_);
  --live_;
  cv_.notify_all();
}

void TaskGroup::Wait() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return live_ == 0; });
}

}  // namespace platform
