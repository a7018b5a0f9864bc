#pragma once
// Clock is the time source of the fade engine, the lamp groups and the room
// switcher: the monotonic time, the wall-clock time and a wait that ends
// early when a context ends. Empty members mean the system's own, so a
// default Clock is the real one; tests set all three to drive time.
//
// Thread-safety: the members must be safe to call from the tasks that use
// the clock.
#include <chrono>
#include <functional>

#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::hue::light {

struct Clock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<std::chrono::system_clock::time_point()> wall;
  // Waits d (nothing for d ≤ 0) or until ctx ends, then gives ctx's error.
  std::function<platform::Result<void>(const platform::Context&, std::chrono::nanoseconds)> sleep;

  [[nodiscard]] std::chrono::steady_clock::time_point Now() const {
    return now ? now() : std::chrono::steady_clock::now();
  }
  [[nodiscard]] std::chrono::system_clock::time_point Wall() const {
    return wall ? wall() : std::chrono::system_clock::now();
  }
  [[nodiscard]] platform::Result<void> Sleep(const platform::Context& ctx, std::chrono::nanoseconds d) const {
    if (sleep) return sleep(ctx, d);
    if (d.count() <= 0) {
      if (auto err = ctx.Err()) return std::unexpected(*err);
      return {};
    }
    return platform::Sleep(ctx, std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  }
};

}  // namespace brivanta::drivers::hue::light
