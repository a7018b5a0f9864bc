#pragma once
// Web hooks: a button pressed when a request to the web interface carries
// the hook's secret token in its path.
//
// Thread-safety, lifetime and numbering as for every kind (kind.h, helper.h).
// Errors: "no hook 3" for a number outside the count; "helper: hook token:
// ..." when no token can be drawn.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "tandrel/cluster/sensors.h"

namespace brivanta::helper {

class HookKind final : public Kind {
 public:
  // Draws a token for every hook without one and saves them.
  [[nodiscard]] static platform::Result<std::unique_ptr<HookKind>> New(Core& core);

  // Presses the hook whose token equals token and gives its number; (0,
  // false) for an empty or unknown token.
  [[nodiscard]] std::pair<std::int64_t, bool> CallHook(const std::string& token, Time now);
  [[nodiscard]] std::string HookToken(std::int64_t n);
  [[nodiscard]] platform::Result<void> NewHookToken(std::int64_t n);

  [[nodiscard]] ManifestKind Manifest() const override;
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  struct endpoints {
    std::shared_ptr<tandrel::cluster::Switch> button;
    std::shared_ptr<settings> set;
  };

  explicit HookKind(Core& core);

  Core& core_;
  std::vector<endpoints> eps_;
};

// A fresh hook token: 16 random bytes as 32 lower-case hex digits.
[[nodiscard]] platform::Result<std::string> newToken();

}  // namespace brivanta::helper
