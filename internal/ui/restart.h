#pragma once
// The add steps in progress, which a restart by itself waits for: a restart
// in the middle of adding a device would lose what the user typed; and the
// query the restart wait's page polls with.
//
// Thread-safety: every method may be called from any task.
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/context.h"

namespace brivanta::ui {

class inFlight {
 public:
  void start();
  void end();
  // Waits until no step is in progress, ctx ends or clock reaches until;
  // true when idle.
  bool waitIdle(platform::Clock& clock, const platform::Context& ctx, platform::Clock::Time until);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  int n_ = 0;
};

// What a restart asked for by hand answers when its task can't start.
inline constexpr std::string_view kRestartNotStarted =
    "The helper couldn't start its restart, so it runs on as it was. Try again.";

// The query of the restart wait's polling: boot, next, and stay=1, pair=1
// when set; each value escaped.
[[nodiscard]] std::string restartQuery(std::string_view boot, std::string_view next, bool stay, bool pair);

}  // namespace brivanta::ui
