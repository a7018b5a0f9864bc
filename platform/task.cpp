#include "platform/task.h"

#include <pthread.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/log.h"

namespace platform {

namespace {

struct StartFaults {
  std::mutex mu;
  int left = 0;  // guarded by mu
  std::string prefix;
};

StartFaults& Faults() {
  static StartFaults* f = new StartFaults();  // never destroyed: tasks may start during exit
  return *f;
}

// Whether this start is one a test asked to fail.
bool InjectedFault(std::string_view name) {
  auto& f = Faults();
  std::lock_guard lk(f.mu);
  if (f.left <= 0 || !name.starts_with(f.prefix)) return false;
  --f.left;
  return true;
}

}  // namespace

namespace testing {
void FailTaskStarts(int n, std::string_view prefix) {
  auto& f = Faults();
  std::lock_guard lk(f.mu);
  f.left = n;
  f.prefix = std::string(prefix);
}
}  // namespace testing

std::optional<std::string> CatchCrash(const std::function<void()>& fn) {
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

Result<std::jthread> TryGo(std::string name, std::function<void()>& fn) {
  // Shared with the thread, so that fn is still ours when the thread never
  // starts: the jthread destroys its copy of the callable on failure.
  auto held = std::make_shared<std::function<void()>>(std::move(fn));
  try {
    if (InjectedFault(name)) throw std::system_error(EAGAIN, std::generic_category(), "injected");
    return std::jthread([name, held]() mutable {
      // Linux keeps at most 15 bytes of a thread's name.
      ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
      auto run = std::move(*held);
      held.reset();
      if (auto crash = CatchCrash(run)) {
        DefaultLogger().Printf("{}: task crashed: {}", name, *crash);
      }
    });
  } catch (const std::exception& e) {
    fn = std::move(*held);
    return Fail(Errorf("{}: cannot start task: {}", name, e.what()));
  }
}

std::jthread Go(std::string name, std::function<void()> fn) {
  auto t = TryGo(std::move(name), fn);
  if (!t) {
    DefaultLogger().Printf("{}", t.error().Text());
    return {};
  }
  return std::move(*t);
}

}  // namespace platform
