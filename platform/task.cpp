#include "platform/task.h"

#include <pthread.h>

#include <exception>

#include "platform/log.h"

namespace platform {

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

std::jthread Go(std::string name, std::function<void()> fn) {
  return std::jthread([name = std::move(name), fn = std::move(fn)] {
    // Linux keeps at most 15 bytes of a thread's name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
    if (auto crash = CatchCrash(fn)) {
      DefaultLogger().Printf("{}: task crashed: {}", name, *crash);
    }
  });
}

}  // namespace platform
