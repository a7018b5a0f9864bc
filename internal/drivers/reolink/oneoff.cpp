/*
 * Runs one piece of work on a camera connection of its own, with the time-out trimmed to the
 * caller's deadline.
 */
#include "internal/drivers/reolink/oneoff.h"

#include <algorithm>

namespace brivanta::drivers::reolink {

std::chrono::steady_clock::duration fitTimeout(rl::Conn& c, const platform::Context& ctx) {
  const auto before = c.Timeout;
  if (auto dl = ctx.Deadline()) {
    const auto left = *dl - std::chrono::steady_clock::now();
    // A deadline already past leaves a negative rest, which still becomes 1 s.
    if (left < c.Timeout) c.Timeout = std::max(left, kShortestTimeout);
  }
  return before;
}

platform::Result<void> dialOnce(const platform::Context& ctx, const Dialer& dial,
                                const std::function<platform::Result<void>(rl::Conn&)>& fn) {
  auto c = dial(ctx);
  if (!c) return platform::Fail(c.error());
  // As a destructor, this also runs when fn throws.
  struct signOff {
    rl::Conn& c;
    ~signOff() {
      c.Logout();
      (void)c.Close();
    }
  } off{**c};
  (void)fitTimeout(**c, ctx);
  return fn(**c);
}

}  // namespace brivanta::drivers::reolink
