// Counters: how often a rule pressed the count switch within a sliding
// window, and whether that reached the target.
#include "internal/helper/defaults.h"
#include "internal/helper/helper.h"

namespace brivanta::helper {
namespace {

constexpr std::size_t kMostCounted = 65535;
// The press list may grow this far past the cap before it is cut back, so a
// busy counter is not trimmed at every press.
constexpr std::size_t kTrimAt = 66535;
constexpr std::int64_t kMaxTarget = 1000;

}  // namespace

helper::Counter Helper::Counter(std::int64_t n) {
  return readStored(state_.Counters, n, defaultCounter());
}

void Helper::pruneLocked(std::int64_t n, Time now) {
  const std::int64_t window = storedOr(state_.Counters, n, defaultCounter()).Window;
  if (window <= 0) return;
  auto p = more_.presses.find(n);
  if (p == more_.presses.end()) return;
  const Time edge = now - std::chrono::seconds(window);
  // Only presses strictly after the window's start count.
  while (!p->second.empty() && p->second.front() <= edge) p->second.pop_front();
}

Helper::Actions Helper::reportCounterLocked(std::int64_t n, Time now) {
  pruneLocked(n, now);
  const std::size_t held = more_.presses[n].size();
  const std::int64_t count = static_cast<std::int64_t>(std::min(held, kMostCounted));
  const std::int64_t target = storedOr(state_.Counters, n, defaultCounter()).Target;
  const bool reached = count >= target;
  const bool wasReached = more_.reached[n];
  if (reached == wasReached && count == more_.counted[n]) return {};
  more_.reached[n] = reached;
  more_.counted[n] = count;
  const counterEP& ep = more_.counters[n - 1];
  return {[sensor = ep.reached, set = ep.set, reached, flip = reached != wasReached] {
    // The contact is closed below the target and opens once it is reached.
    if (flip) sensor->Set(!reached);
    set->Changed({0x0013});
  }};
}

void Helper::CountPress(std::int64_t n, Time at) {
  if (n < 1 || n > cfg_.Counters) return;
  Actions acts;
  std::size_t held;
  {
    std::lock_guard lock(mu_);
    std::deque<Time>& p = more_.presses[n];
    p.push_back(at);
    if (p.size() > kTrimAt) p.erase(p.begin(), p.end() - kMostCounted);
    acts = reportCounterLocked(n, at);
    held = p.size();
  }
  logf("counter {}: {}", n, held);
  run(acts);
}

void Helper::ResetCounter(std::int64_t n) {
  if (n < 1 || n > cfg_.Counters) return;
  Actions acts;
  {
    std::lock_guard lock(mu_);
    more_.presses[n].clear();
    acts = reportCounterLocked(n, cfg_.Now());
  }
  logf("counter {}: reset", n);
  run(acts);
}

std::int64_t Helper::Count(std::int64_t n, Time now) {
  std::lock_guard lock(mu_);
  pruneLocked(n, now);
  auto p = more_.presses.find(n);
  if (p == more_.presses.end()) return 0;
  return static_cast<std::int64_t>(std::min(p->second.size(), kMostCounted));
}

platform::Result<void> Helper::SetCounter(std::int64_t n, std::int64_t target, std::int64_t window) {
  if (n < 1 || n > cfg_.Counters) return platform::Fail(platform::Errorf("no counter {}", n));
  if (target < 1 || target > kMaxTarget || window < 0 || window > kMaxSeconds) {
    return platform::Fail(platform::Errorf("target is 1 to {}, window 0 to {} s", kMaxTarget, kMaxSeconds));
  }
  Actions acts;
  {
    std::lock_guard lock(mu_);
    state_.Counters[n] = helper::Counter{target, window};
    saveLocked();
    acts = reportCounterLocked(n, cfg_.Now());
  }
  run(acts);
  more_.counters[n - 1].set->Changed({0x000E, 0x000F});
  return {};
}

}  // namespace brivanta::helper
