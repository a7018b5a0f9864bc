#include "platform/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/timer.h"

namespace platform {

const Error ErrCanceled = Error::Sentinel("context canceled");
const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  std::optional<Error> err;
  int fd = -1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t next_id = 0;
  // The callback End is running now (0: none) and the task running it.
  std::uint64_t running = 0;
  std::thread::id runner;
  std::condition_variable ran;
  Timer deadline_timer;
  // Fixed after construction.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::shared_ptr<State> parent;
  std::uint64_t parent_callback = 0;

  ~State() {
    if (fd >= 0) ::close(fd);
  }

  // Ends the state with err; later calls do nothing. The callbacks run one
  // at a time, each taken from the list as it starts: one stopped by an
  // earlier callback never runs, and StopCallback can tell which one runs.
  void End(const Error& why) {
    std::unique_lock lk(mu);
    if (err) return;
    err = why;
    if (fd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
    }
    deadline_timer.Stop();
    cv.notify_all();
    runner = std::this_thread::get_id();
    while (!callbacks.empty()) {
      auto first = callbacks.begin();
      std::function<void()> fn = std::move(first->second);
      running = first->first;
      callbacks.erase(first);
      lk.unlock();
      fn();
      // What it captured goes before a stop waiting for it returns.
      fn = nullptr;
      lk.lock();
      running = 0;
      ran.notify_all();
    }
    runner = {};
    lk.unlock();
    if (parent && parent_callback != 0) {
      std::lock_guard plk(parent->mu);
      parent->callbacks.erase(parent_callback);
    }
  }
};

Context Context::Background() {
  static const std::shared_ptr<State> root = std::make_shared<State>();
  return Context(root);
}

bool Context::Done() const {
  std::lock_guard lk(s_->mu);
  return s_->err.has_value();
}

std::optional<Error> Context::Err() const {
  std::lock_guard lk(s_->mu);
  return s_->err;
}

std::optional<std::chrono::steady_clock::time_point> Context::Deadline() const { return s_->deadline; }

bool Context::Wait(std::chrono::steady_clock::duration d) const {
  std::unique_lock lk(s_->mu);
  return s_->cv.wait_for(lk, d, [&] { return s_->err.has_value(); });
}

void Context::Wait() const {
  std::unique_lock lk(s_->mu);
  s_->cv.wait(lk, [&] { return s_->err.has_value(); });
}

int Context::DoneFd() const {
  std::lock_guard lk(s_->mu);
  if (s_->fd < 0) {
    s_->fd = ::eventfd(s_->err ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return s_->fd;
}

std::uint64_t Context::OnDone(std::function<void()> fn) const {
  {
    std::lock_guard lk(s_->mu);
    if (!s_->err) {
      const std::uint64_t id = ++s_->next_id;
      s_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  fn();
  return 0;
}

void Context::StopCallback(std::uint64_t id) const {
  if (id == 0) return;  // OnDone ran it at once
  std::unique_lock lk(s_->mu);
  if (s_->callbacks.erase(id) > 0) return;
  // The task ending the context may be running it: once this returns, what
  // it uses may go, so it is waited for, unless this is that task (the
  // callback itself, or one after it, stopping it).
  if (s_->running != id || s_->runner == std::this_thread::get_id()) return;
  s_->ran.wait(lk, [&] { return s_->running != id; });
}

std::pair<Context, CancelFunc> MakeChild(const Context& parent, std::shared_ptr<Context::State> s) {
  std::weak_ptr<Context::State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) st->End(ErrCanceled);
  };
  // The root never ends, so a child of it needs no callback there.
  if (parent.s_.get() != Context::Background().s_.get()) {
    s->parent_callback = parent.OnDone([weak, parent] {
      if (auto st = weak.lock()) st->End(*parent.Err());
    });
  }
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = std::make_shared<Context::State>();
  s->parent = parent.s_;
  s->deadline = parent.s_->deadline;
  return MakeChild(parent, std::move(s));
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, std::chrono::steady_clock::time_point at) {
  if (parent.s_->deadline && *parent.s_->deadline <= at) return WithCancel(parent);
  auto s = std::make_shared<Context::State>();
  s->parent = parent.s_;
  s->deadline = at;
  std::weak_ptr<Context::State> weak = s;
  auto made = MakeChild(parent, s);
  Timer t = AtFunc(at, [weak] {
    if (auto st = weak.lock()) st->End(ErrDeadlineExceeded);
  });
  {
    std::lock_guard lk(s->mu);
    if (s->err) {
      t.Stop();
    } else {
      s->deadline_timer = t;
    }
  }
  return made;
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, std::chrono::steady_clock::duration d) {
  return WithDeadline(parent, std::chrono::steady_clock::now() + d);
}

std::pair<Context, std::function<void(const Error&)>> WithCancelCause(const Context& parent) {
  Context ctx = WithCancel(parent).first;
  std::weak_ptr<Context::State> weak = ctx.s_;
  return {std::move(ctx), [weak](const Error& why) {
            if (auto st = weak.lock()) st->End(why);
          }};
}

Result<void> Sleep(const Context& ctx, std::chrono::steady_clock::duration d) {
  if (ctx.Wait(d)) return Fail(*ctx.Err());
  return {};
}

}  // namespace platform
