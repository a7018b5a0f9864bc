#pragma once
// Numbers: a value between a minimum and a maximum that rules set and read
// through a dimmable light whose level 1 to 254 maps onto the range.
//
// Thread-safety, lifetime and numbering as for every kind (kind.h, helper.h).
// Errors: "no number 3" for a number outside the count, and the texts below.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "tandrel/cluster/level_control.h"
#include "tandrel/cluster/on_off.h"

namespace brivanta::helper {

class NumberKind final : public Kind {
 public:
  // Stored levels outside 1 to 254 are clamped; the next save keeps that.
  explicit NumberKind(Core& core);

  // The record or its default (level 1, off, 0 to 100).
  [[nodiscard]] helper::Number Number(std::int64_t n);
  // "min and max are -1000000 to 1000000, min below max", "unit is over 16
  // bytes".
  [[nodiscard]] platform::Result<void> SetNumberRange(std::int64_t n, std::int64_t min, std::int64_t max,
                                                      const std::string& unit);
  // (when it last changed, known, its value divided by div) for value
  // sources; unknown outside the count.
  [[nodiscard]] std::tuple<Time, bool, double> ValueLocked(Change& c, std::int64_t n, double div) const;

  [[nodiscard]] ManifestKind Manifest() const override;
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  struct endpoints {
    std::shared_ptr<tandrel::cluster::OnOff> on;
    std::shared_ptr<tandrel::cluster::LevelControl> level;
    std::shared_ptr<settings> set;
  };

  [[nodiscard]] platform::Result<void> update(std::int64_t n,
                                              const std::function<platform::Result<void>(helper::Number&)>& change);
  void setOn(std::int64_t n, bool on);
  void setLevel(std::int64_t n, std::uint8_t level);

  Core& core_;
  std::vector<endpoints> eps_;
  // Guarded by the core's lock: when each value last changed.
  std::map<std::int64_t, Time> changedAt_;
};

}  // namespace brivanta::helper
