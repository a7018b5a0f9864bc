#include "internal/driver/poll.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace brivanta::driver {

platform::Clock::Duration nextWait(platform::Clock::Duration last, bool ok, const pollWaits& w) {
  const platform::Clock::Duration first = w.ok, most = w.most;
  if (ok) return first;
  return std::clamp<platform::Clock::Duration>(last * 2, first, std::max(first, most));
}

void pollLoop(const platform::Context& ctx, platform::Clock& clock, const pollFunc& poll, const reportFunc& report,
              const pollWaits& w) {
  platform::Clock::Duration wait = w.ok;
  while (!ctx.Done()) {
    auto r = poll(ctx);
    if (ctx.Done()) return;
    if (report) report(r ? std::nullopt : std::optional<platform::Error>(r.error()));
    wait = nextWait(wait, r.has_value(), w);
    if (!clock.Sleep(ctx, wait)) return;
  }
}

void pollOnTicksAndPokes(const platform::Context& ctx, platform::Clock& clock, platform::Clock::Duration every,
                         platform::Chan<bool>& poke, const pollFunc& poll, platform::Clock::Duration settle) {
  auto next = clock.Now() + every;
  (void)poll(ctx);
  while (!ctx.Done()) {
    auto [wait, stop] = platform::WithCancel(ctx);
    auto ticked = std::make_shared<std::atomic<bool>>(false);
    platform::Clock::Timer tick = clock.AfterFunc(next - clock.Now(), [ticked, stop] {
      ticked->store(true);
      stop();
    });
    const bool poked = poke.Recv(wait).has_value();
    tick.Stop();
    stop();
    if (ctx.Done()) return;
    if (ticked->load()) {
      const auto now = clock.Now();
      while (next <= now) next += every;
    }
    if (poked && settle > platform::Clock::Duration::zero() && !clock.Sleep(ctx, settle)) return;
    (void)poll(ctx);
  }
}

}  // namespace brivanta::driver
