#include "platform/task_group.h"

#include <optional>
#include <utility>

#include "platform/log.h"

#include "platform/task.h"

namespace platform {

bool TaskGroup::Go(std::string name, std::function<void()> fn, std::function<void()> cancel) {
  reap();
  // A task that cannot start leaves its function and hook here, to be
  // destroyed after the lock is released (declared before it).
  std::function<void()> unstarted;
  std::function<void()> unstarted_hook;
  std::optional<Error> failed;
  {
    // The thread is started under the lock, so a task that ends at once
    // finds its own thread already in running_.
    std::lock_guard lk(mu_);
    if (closed_) return false;
    auto self = running_.emplace(running_.end());
    self->cancel = std::move(cancel);
    ++live_;
    unstarted = [this, self, fn = std::move(fn)]() mutable {
      // Declared first so it runs last: the task counts as ended only after
      // the function and its captures are gone, since the waiter may then
      // destroy what they refer to.
      struct Ender {
        TaskGroup* g;
        Threads::iterator self;
        ~Ender() { g->ended(self); }
      } ender{this, self};
      auto run = std::move(fn);
      // Destroyed before run: Cancel must not reach into captures being torn down.
      struct Disarm {
        TaskGroup* g;
        Threads::iterator self;
        ~Disarm() { g->disarm(self); }
      } disarm{this, self};
      run();
    };
    auto thread = ::platform::TryGo(name, unstarted);
    if (thread) {
      self->thread = std::move(*thread);
      return true;
    }
    // Counted out again, as if it had never been asked for.
    unstarted_hook = std::move(self->cancel);
    running_.erase(self);
    --live_;
    cv_.notify_all();
    failed = thread.error();
  }
  DefaultLogger().Printf("{}", failed->Text());
  return false;
}

void TaskGroup::Close() {
  std::lock_guard lk(mu_);
  closed_ = true;
}

void TaskGroup::Cancel() {
  std::lock_guard lk(mu_);
  closed_ = true;
  for (auto& t : running_) {
    if (auto hook = std::exchange(t.cancel, nullptr)) hook();
  }
}

std::size_t TaskGroup::Running() const {
  std::lock_guard lk(mu_);
  return live_;
}

void TaskGroup::disarm(Threads::iterator self) {
  std::function<void()> hook;  // what it captured is destroyed outside the lock
  std::lock_guard lk(mu_);
  hook = std::exchange(self->cancel, nullptr);
}

void TaskGroup::ended(Threads::iterator self) {
  // Notify under the lock: once it is released the waiter may destroy us.
  std::lock_guard lk(mu_);
  ended_.splice(ended_.end(), running_, self);
  --live_;
  cv_.notify_all();
}

void TaskGroup::reap() {
  Threads done;
  {
    std::lock_guard lk(mu_);
    done.swap(ended_);
  }
  // Leaving scope joins them: each has returned from its task, so this waits
  // only for the thread's exit.
}

void TaskGroup::Wait() {
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return live_ == 0; });
  }
  reap();
}

}  // namespace platform
