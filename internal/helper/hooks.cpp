#include "internal/helper/hooks.h"

#include <array>
#include <span>

#include "internal/helper/layout.h"
#include "platform/hex.h"
#include "platform/random.h"
#include "tandrel/cluster/args.h"

namespace brivanta::helper {
namespace {

namespace dm = tandrel::dm;
namespace im = tandrel::im;
namespace tlv = tandrel::tlv;
namespace cluster = tandrel::cluster;

}  // namespace

platform::Result<std::string> newToken() {
  std::array<std::uint8_t, 16> b{};
  if (auto r = platform::SecureRandom(b); !r) return platform::Fail(platform::Wrap(r.error(), "helper: hook token"));
  return platform::HexEncode(b);
}

HookKind::HookKind(Core& core) : core_(core) {
  for (std::int64_t n = 1; n <= core_.Cfg().Hooks; ++n) {
    eps_.push_back(endpoints{std::make_shared<cluster::Switch>(), std::make_shared<settings>(*this, n)});
  }
}

platform::Result<std::unique_ptr<HookKind>> HookKind::New(Core& core) {
  std::unique_ptr<HookKind> k(new HookKind(core));
  Change c(core);
  bool drawn = false;
  for (std::int64_t n = 1; n <= core.Cfg().Hooks; ++n) {
    helper::Hook& hook = c.State().Hooks[n];
    if (!hook.Token.empty()) continue;
    auto token = newToken();
    if (!token) return platform::Fail(token.error());
    hook = helper::Hook{*token, std::nullopt};
    drawn = true;
  }
  if (drawn) c.Save();
  return k;
}

std::pair<std::int64_t, bool> HookKind::CallHook(const std::string& token, Time now) {
  if (token.empty()) return {0, false};
  std::int64_t found = 0;
  {
    Change c(core_);
    const auto given = std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
    // Every hook is compared, each over all its bytes, so the time taken
    // tells nothing about how much of a token was right.
    for (std::int64_t n = 1; n <= core_.Cfg().Hooks; ++n) {
      auto it = c.State().Hooks.find(n);
      if (it == c.State().Hooks.end() || it->second.Token.empty()) continue;
      const std::string& want = it->second.Token;
      const auto stored = std::span(reinterpret_cast<const std::uint8_t*>(want.data()), want.size());
      if (platform::ConstantTimeEqual(given, stored) && found == 0) found = n;
    }
    if (found == 0) return {0, false};
    c.State().Hooks[found].Called = now;
    c.Save();
  }
  core_.Logf("hook {}: called", found);
  eps_[found - 1].button->Press();
  return {found, true};
}

std::string HookKind::HookToken(std::int64_t n) { return core_.Stored(&State::Hooks, n).Token; }

platform::Result<void> HookKind::NewHookToken(std::int64_t n) {
  if (n < 1 || n > core_.Cfg().Hooks) return platform::Fail(platform::Errorf("no hook {}", n));
  auto token = newToken();
  if (!token) return platform::Fail(token.error());
  platform::Result<void> saved;
  {
    Change c(core_);
    // The old token stops working at once; the new one has not been called.
    c.State().Hooks[n] = helper::Hook{*token, std::nullopt};
    c.Save();
    saved = c.Done();
  }
  eps_[n - 1].set->Changed({0x0014});
  return saved;
}

platform::Result<void> HookKind::Add(const AddFunc& add, Time) {
  for (std::int64_t n = 1; n <= core_.Cfg().Hooks; ++n) {
    endpoints& ep = eps_[n - 1];
    if (auto r = add(endpoint(800 + n, {kGenericSwitch, kBridgedNode}, 1),
                     core_.WithIdentify(false, {ep.button, core_.Info("Hook", n), ep.set}));
        !r) {
      return r;
    }
  }
  return {};
}

ManifestKind HookKind::Manifest() const {
  return {"hook", "Brivanta Hook", "Web addresses", core_.Cfg().Hooks, 49, "-hooks", 801, 1,
          {manifestPart("called", 0, "button")},
          {ManifestSetting{.Role = "token", .Attribute = 20, .Type = "token", .MaxBytes = 32}}};
}

const dm::Info& HookKind::SettingsInfo() const {
  static const dm::Info info = settingsInfo({managedSetting(0x0014)});
  return info;
}

platform::Result<void> HookKind::ReadSetting(std::int64_t n, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  if (attribute == 0x0014) {
    w.String(tag, HookToken(n));
    return {};
  }
  return settingsStatus(im::Status::kUnsupportedAttribute);
}

platform::Result<void> HookKind::WriteSetting(std::int64_t n, std::uint32_t, const dm::WriteValue& v) {
  auto token = cluster::WriteString(v, 64);
  if (!token) return platform::Fail(token.error());
  // Only the empty string is accepted: it asks for a new token.
  if (!token->empty()) return settingsStatus(im::Status::kConstraintError);
  return asFailure(NewHookToken(n));
}

}  // namespace brivanta::helper

