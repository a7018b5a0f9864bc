/*
 * Counts switch presses in a sliding window and reports when a counter reaches its target. Turning
 * on a count switch adds a time to a list under the core's lock. reportLocked then prunes that
 * list, compares the result with what was last reported and hands back the cluster updates to run
 * once the lock is free. Resets, ticks and settings changes go through the same method. Target and
 * window are saved with the state, while the presses are held in memory.
 */
#include "internal/helper/counters.h"

#include <algorithm>

#include "internal/helper/layout.h"
#include "tandrel/cluster/args.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

constexpr std::size_t kMostCounted = 65535;
// The press list may grow this far past the cap before it is cut back, so a
// busy counter is not trimmed at every press.
constexpr std::size_t kTrimAt = 66535;
// Must stay at or below kMostCounted, since the count is capped there before it is compared with
// the target.
constexpr std::int64_t kMaxTarget = 1000;

}  // namespace

// The vector is filled in order from 1, so accessory n is at eps_[n - 1]. The reached contact
// starts closed, which agrees with the empty reached_ map reading as false.
CounterKind::CounterKind(Core& core) : core_(core) {
  for (std::int64_t n = 1; n <= core_.Cfg().Counters; ++n) {
    eps_.push_back(endpoints{cluster::NewOnOff(false), cluster::NewBooleanState(true), cluster::NewOnOff(false),
                             std::make_shared<settings>(*this, n)});
  }
}

// A number inside the count without a record gives 3 and 600; one outside it gives the zero
// record, not the default.
helper::Counter CounterKind::Counter(std::int64_t n) { return core_.Stored(&State::Counters, n, defaultCounter()); }

// Dropped presses are gone for good: widening the window later does not bring them back. A window
// of 0 means presses do not age, and the list is then bounded just by the trimming in CountPress.
void CounterKind::pruneLocked(Change& c, std::int64_t n, Time now) {
  const std::int64_t window = storedOr(c.State().Counters, n, defaultCounter()).Window;
  if (window <= 0) return;
  auto p = presses_.find(n);
  if (p == presses_.end()) return;
  // With now at 1000 s and a window of 600 s the edge is 400 s: a press at 400 is dropped and one
  // at 401 stays.
  const Time edge = now - std::chrono::seconds(window);
  // Only presses strictly after the window's start count. The whole list is
  // looked at: after the clock was set back, an older press may follow a
  // newer one.
  std::erase_if(p->second, [edge](Time at) { return at <= edge; });
}

// The caller must pass an n within the count and run the returned actions after the lock is
// released. A fresh counter compares against false and 0, so nothing is reported before its first
// press. With target 3, the third press flips reached and opens the contact; a fourth press sends
// only the new count.
Actions CounterKind::reportLocked(Change& c, std::int64_t n, Time now) {
  pruneLocked(c, n, now);
  const std::size_t held = presses_[n].size();
  const std::int64_t count = static_cast<std::int64_t>(std::min(held, kMostCounted));
  const std::int64_t target = storedOr(c.State().Counters, n, defaultCounter()).Target;
  const bool reached = count >= target;
  const bool wasReached = reached_[n];
  if (reached == wasReached && count == counted_[n]) return {};
  reached_[n] = reached;
  counted_[n] = count;
  const endpoints& ep = eps_[n - 1];
  // The clusters are captured as shared pointers and the answers by value, so the update needs
  // neither the lock nor the maps when it runs.
  return {[sensor = ep.reached, set = ep.set, reached, flip = reached != wasReached] {
    // The contact is closed below the target and opens once it is reached.
    if (flip) sensor->Set(!reached);
    set->Changed({0x0013});
  }};
}

void CounterKind::CountPress(std::int64_t n, Time at) {
  if (n < 1 || n > core_.Cfg().Counters) return;
  Actions acts;
  std::size_t held;
  {
    Change c(core_);
    std::deque<Time>& p = presses_[n];
    p.push_back(at);
    // At 66536 presses this drops the oldest 1001 and keeps the newest 65535. Reported counts are
    // capped at 65535 anyway, so the cut does not lower them.
    if (p.size() > kTrimAt) p.erase(p.begin(), p.end() - kMostCounted);
    acts = reportLocked(c, n, at);
    // p still refers to the list that reportLocked has pruned, so the log shows the presses left
    // in the window, uncapped.
    held = p.size();
  }
  core_.Logf("counter {}: {}", n, held);
  Core::Run(acts);
}

void CounterKind::ResetCounter(std::int64_t n) {
  if (n < 1 || n > core_.Cfg().Counters) return;
  Actions acts;
  {
    Change c(core_);
    presses_[n].clear();
    // Reporting after the clear closes the contact again if the target had been reached.
    acts = reportLocked(c, n, core_.Now());
  }
  core_.Logf("counter {}: reset", n);
  Core::Run(acts);
}

std::int64_t CounterKind::Count(std::int64_t n, Time now) {
  Change c(core_);
  pruneLocked(c, n, now);
  auto p = presses_.find(n);
  if (p == presses_.end()) return 0;
  return static_cast<std::int64_t>(std::min(p->second.size(), kMostCounted));
}

platform::Result<void> CounterKind::SetCounter(std::int64_t n, std::int64_t target, std::int64_t window) {
  if (n < 1 || n > core_.Cfg().Counters) return platform::Fail(platform::Errorf("no counter {}", n));
  if (target < 1 || target > kMaxTarget || window < 0 || window > kMaxSeconds) {
    return platform::Fail(platform::Errorf("target is 1 to {}, window 0 to {} s", kMaxTarget, kMaxSeconds));
  }
  platform::Result<void> saved;
  {
    Change c(core_);
    c.State().Counters[n] = helper::Counter{target, window};
    c.Save();
    // Queued before Done so that it runs inside Done, after the write. The new target or window is
    // applied to the presses already held, so lowering the target can open the contact at once.
    c.Then(reportLocked(c, n, core_.Now()));
    saved = c.Done();
  }
  // Sent even when the save failed, because the new values are in force in memory either way.
  eps_[n - 1].set->Changed({0x000E, 0x000F});
  return saved;
}

platform::Result<void> CounterKind::Add(const AddFunc& add, Time) {
  for (std::int64_t n = 1; n <= core_.Cfg().Counters; ++n) {
    endpoints& ep = eps_[n - 1];
    // Each counter takes a block of four numbers and uses three: 604 to 606 for the first, 608 to
    // 610 for the second. The parent has to be added before its two children, as adding fails when
    // the parent is missing.
    const std::int64_t first = 600 + 4 * n;
    if (auto r = add(endpoint(first, {kPlugIn, kBridgedNode}, 1),
                     core_.WithIdentify(true, {ep.count, core_.Info("Counter", n), ep.set}));
        !r) {
      return r;
    }
    if (auto r = add(endpoint(first + 1, {kContactSensor}, first), core_.WithIdentify(false, {ep.reached})); !r) {
      return r;
    }
    if (auto r = add(endpoint(first + 2, {kPlugIn}, first), core_.WithIdentify(true, {ep.reset})); !r) return r;
    // The callback makes its own Change, so the switch must not be turned on while the core's lock
    // is held. It also captures this, so the kind has to outlive its use.
    ep.count->OnChange = [this, n](bool on) {
      if (on) CountPress(n, core_.Now());
    };
    ep.reset->OnChange = [this, n](bool on) {
      if (on) ResetCounter(n);
    };
  }
  return {};
}

void CounterKind::TickLocked(Change& c, Time now) {
  for (std::int64_t n = 1; n <= core_.Cfg().Counters; ++n) {
    c.Then(reportLocked(c, n, now));
    // Queued rather than done here because Set works on a cluster and must wait for the lock to be
    // released. Turning off does not count as a press, since the OnChange handlers act only on
    // true.
    c.Then([count = eps_[n - 1].count, reset = eps_[n - 1].reset] {
      if (count->On()) count->Set(false);
      if (reset->On()) reset->Set(false);
    });
  }
}

ManifestKind CounterKind::Manifest() const {
  using S = ManifestSetting;
  // 604 and 4 repeat the numbering in Add (600 + 4n), and 0, 1 and 2 are the offsets inside a
  // block. Attributes 14, 15 and 19 are 0x0E, 0x0F and 0x13 in decimal; keep them in step with
  // ReadSetting.
  return {"counter", "Brivanta Counter", "Counters", core_.Cfg().Counters, 24, "-counters", 604, 4,
          {manifestPart("count", 0, "power"), manifestPart("reached", 1, "contact", "open"),
           manifestPart("reset", 2, "power")},
          {S{.Role = "target", .Attribute = 14, .Type = "uint", .Min = 1, .Max = kMaxTarget},
           S{.Role = "window", .Attribute = 15, .Type = "uint", .Max = kMaxSeconds, .Unit = "s"},
           S{.Role = "count", .Attribute = 19, .Type = "uint", .Max = 65535, .ReadOnly = true}}};
}

const dm::Info& CounterKind::SettingsInfo() const {
  static const dm::Info info = settingsInfo({rwSetting(0x000E), rwSetting(0x000F), roSetting(0x0013)});
  return info;
}

platform::Result<void> CounterKind::ReadSetting(std::int64_t n, std::uint32_t attribute, tlv::Writer& w,
                                                tlv::Tag tag) {
  switch (attribute) {
    case 0x000E: w.Uint(tag, static_cast<std::uint64_t>(Counter(n).Target)); return {};
    case 0x000F: w.Uint(tag, static_cast<std::uint64_t>(Counter(n).Window)); return {};
    // Counted afresh at the time of the read, so it can be lower than the last reported count if
    // presses have aged since the last tick.
    case 0x0013: w.Uint(tag, static_cast<std::uint64_t>(Count(n, core_.Now()))); return {};
  }
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> CounterKind::WriteSetting(std::int64_t n, std::uint32_t attribute, const dm::WriteValue& v) {
  const helper::Counter rec = Counter(n);
  if (attribute == 0x000E) {
    auto t = cluster::WriteUint(v, kMaxTarget);
    if (!t) return platform::Fail(t.error());
    // Zero fits the upper limit but SetCounter takes targets from 1. The window below has no such
    // check, as 0 is valid there.
    if (*t == 0) return settingsStatus(im::Status::kConstraintError);
    return asFailure(SetCounter(n, static_cast<std::int64_t>(*t), rec.Window));
  }
  auto w = cluster::WriteUint(v, kMaxSeconds);
  if (!w) return platform::Fail(w.error());
  return asFailure(SetCounter(n, rec.Target, static_cast<std::int64_t>(*w)));
}

}  // namespace brivanta::helper
