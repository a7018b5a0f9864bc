#pragma once
// House modes: eight on/off states of which at most one is on; turning one on
// turns the others off.
//
// Thread-safety, lifetime and numbering as for every kind (kind.h, helper.h).
// Errors: "no mode 3 state 9" and the like for a number or state outside the
// counts, "up to 8 names, 256 bytes".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "tandrel/cluster/on_off.h"

namespace brivanta::helper {

class ModeKind final : public Kind {
 public:
  // A stored state outside 0 to 8 reads as 0.
  explicit ModeKind(Core& core);

  [[nodiscard]] helper::Mode Mode(std::int64_t n);
  // state 0 turns the current state off; 1 to 8 turns that one on.
  [[nodiscard]] platform::Result<void> SetMode(std::int64_t n, std::int64_t state);
  [[nodiscard]] platform::Result<void> SetModeNames(std::int64_t n, const std::vector<std::string>& names);

  [[nodiscard]] ManifestKind Manifest() const override;
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  struct endpoints {
    std::vector<std::shared_ptr<tandrel::cluster::OnOff>> states;  // state 1 first
    std::shared_ptr<settings> set;
  };

  void onSwitch(std::int64_t n, std::int64_t k, bool on);
  void othersOff(std::int64_t n);

  Core& core_;
  std::vector<endpoints> eps_;
};

}  // namespace brivanta::helper
