#pragma once
// The poll loop of a maker's device under the health registry: poll at once,
// report each result, wait, poll again, until the context ends. The wait is
// the device's cadence after a good poll and, through a run of failures,
// twice the last wait up to a ceiling (10, then 20, 40, 60, 60 … seconds by
// default), so a device that is gone is asked less and less often while the
// health registry marks it not responding.
//
//   driver::pollLoop(ctx, clock, [&](const platform::Context& c) { return dev.Poll(c); },
//                    [&](const auto& err) { if (dev.Report) dev.Report(err); });
//
// Thread-safety: pollLoop runs on the caller's task; poll and report run
// there too.
// Lifetime: the clock, poll and report must outlive the call.
#include <chrono>
#include <functional>
#include <optional>

#include "platform/chan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::driver {

// The waits of a poll loop.
struct pollWaits {
  std::chrono::seconds ok{10};    // after a good poll
  std::chrono::seconds most{60};  // the ceiling of the doubling after failures
};

// The wait after a poll, given the wait before it: ok after a success,
// else twice last, at most w.most (and never below w.ok).
[[nodiscard]] platform::Clock::Duration nextWait(platform::Clock::Duration last, bool ok, const pollWaits& w);

// One poll: its error, or success.
using pollFunc = std::function<platform::Result<void>(const platform::Context&)>;
// Where each poll's result goes: std::nullopt after a success. May be empty.
using reportFunc = std::function<void(const std::optional<platform::Error>&)>;

// Polls at once and after every wait until ctx ends; a result that comes in
// after ctx ended is not reported.
void pollLoop(const platform::Context& ctx, platform::Clock& clock, const pollFunc& poll, const reportFunc& report,
              const pollWaits& w = {});

// Polls at once, then at every tick of `every` and whenever poke receives
// (a write asking for a fresh read), until ctx ends; a poke's poll comes
// `settle` after it, so a device has time to act on the write. A poll that
// poke caused does not move the ticks; results go nowhere (poll reports them
// itself).
void pollOnTicksAndPokes(const platform::Context& ctx, platform::Clock& clock, platform::Clock::Duration every,
                         platform::Chan<bool>& poke, const pollFunc& poll,
                         platform::Clock::Duration settle = platform::Clock::Duration::zero());

}  // namespace brivanta::driver
