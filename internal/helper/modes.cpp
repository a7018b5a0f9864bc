// House modes: eight on/off states of which at most one is on; turning one on
// turns the others off.
#include "internal/helper/defaults.h"
#include "internal/helper/helper.h"

namespace brivanta::helper {
namespace {

constexpr std::size_t kModeStates = 8;
constexpr std::size_t kNamesBytes = 256;

}  // namespace

helper::Mode Helper::Mode(std::int64_t n) {
  return readStored(state_.Modes, n);
}

void Helper::modeSwitch(std::int64_t n, std::int64_t k, bool on) {
  if (n < 1 || n > cfg_.Modes) return;
  std::int64_t next;
  {
    std::unique_lock lock(mu_);
    const std::int64_t current = storedOr(state_.Modes, n).Current;
    if (on && k == current) {
      lock.unlock();
      modeOthersOff(n);
      return;
    }
    if (!on && k != current) return;
    next = on ? k : 0;
    state_.Modes[n].Current = next;
    saveLocked();
  }
  logf("mode {}: state {}", n, next);
  more_.modes[n - 1].set->Changed({0x000D});
  if (on) modeOthersOff(n);
}

void Helper::modeOthersOff(std::int64_t n) {
  const modeEP& ep = more_.modes[n - 1];
  for (std::int64_t i = 1; i <= static_cast<std::int64_t>(kModeStates); ++i) {
    // Read afresh for each state: the Off below comes back through
    // modeSwitch, which may change it.
    if (Mode(n).Current == i) continue;
    if (ep.states[i - 1]->On()) ep.states[i - 1]->Set(false);
  }
}

platform::Result<void> Helper::SetMode(std::int64_t n, std::int64_t state) {
  if (n < 1 || n > cfg_.Modes || state < 0 || state > static_cast<std::int64_t>(kModeStates)) {
    return platform::Fail(platform::Errorf("no mode {} state {}", n, state));
  }
  const modeEP& ep = more_.modes[n - 1];
  if (state > 0) {
    // The state's report does the rest through modeSwitch.
    ep.states[state - 1]->Set(true);
    return {};
  }
  const std::int64_t current = Mode(n).Current;
  if (current > 0) ep.states[current - 1]->Set(false);
  return {};
}

platform::Result<void> Helper::SetModeNames(std::int64_t n, const std::vector<std::string>& names) {
  if (n < 1 || n > cfg_.Modes) return platform::Fail(platform::Errorf("no mode {}", n));
  std::size_t joined = names.empty() ? 0 : names.size() - 1;
  for (const std::string& name : names) joined += name.size();
  if (names.size() > kModeStates || joined > kNamesBytes) {
    return platform::Fail(platform::Errorf("up to {} names, {} bytes", kModeStates, kNamesBytes));
  }
  {
    std::lock_guard lock(mu_);
    state_.Modes[n].Names = names;
    saveLocked();
  }
  more_.modes[n - 1].set->Changed({0x000C});
  return {};
}

}  // namespace brivanta::helper
