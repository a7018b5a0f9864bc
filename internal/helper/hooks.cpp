// Web hooks: a button pressed when a request to the web interface carries
// the hook's secret token in its path.
#include <array>

#include "internal/helper/defaults.h"
#include "internal/helper/helper.h"
#include "platform/hex.h"
#include "platform/random.h"

namespace brivanta::helper {

platform::Result<std::string> newToken() {
  std::array<std::uint8_t, 16> b{};
  if (auto r = platform::SecureRandom(b); !r) return platform::Fail(platform::Wrap(r.error(), "helper: hook token"));
  return platform::HexEncode(b);
}

std::pair<std::int64_t, bool> Helper::CallHook(const std::string& token, Time now) {
  if (token.empty()) return {0, false};
  std::int64_t found = 0;
  {
    std::lock_guard lock(mu_);
    const auto given = std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
    // Every hook is compared, each over all its bytes, so the time taken
    // tells nothing about how much of a token was right.
    for (std::int64_t n = 1; n <= cfg_.Hooks; ++n) {
      auto it = state_.Hooks.find(n);
      if (it == state_.Hooks.end() || it->second.Token.empty()) continue;
      const std::string& want = it->second.Token;
      const auto stored = std::span(reinterpret_cast<const std::uint8_t*>(want.data()), want.size());
      if (platform::ConstantTimeEqual(given, stored) && found == 0) found = n;
    }
    if (found == 0) return {0, false};
    state_.Hooks[found].Called = now;
    saveLocked();
  }
  logf("hook {}: called", found);
  more_.hooks[found - 1].button->Press();
  return {found, true};
}

std::string Helper::HookToken(std::int64_t n) {
  return readStored(state_.Hooks, n).Token;
}

platform::Result<void> Helper::NewHookToken(std::int64_t n) {
  if (n < 1 || n > cfg_.Hooks) return platform::Fail(platform::Errorf("no hook {}", n));
  auto token = newToken();
  if (!token) return platform::Fail(token.error());
  {
    std::lock_guard lock(mu_);
    // The old token stops working at once; the new one has not been called.
    state_.Hooks[n] = helper::Hook{*token, std::nullopt};
    saveLocked();
  }
  more_.hooks[n - 1].set->Changed({0x0014});
  return {};
}

}  // namespace brivanta::helper
