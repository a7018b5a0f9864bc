#pragma once
// Comparisons: a contact sensor that is open while value source A lies above
// or below source B plus an offset, with a margin against flapping.
//
// Thread-safety, lifetime and numbering as for every kind (kind.h, helper.h).
// Errors: "no comparison 3" for a number outside the count, a source's parse
// error, "op is 0, 1 (above) or 2 (below)", "offset and margin are within
// ±1,000,000".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "internal/helper/derive.h"
#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "tandrel/cluster/sensors.h"

namespace brivanta::helper {

class CompareKind final : public Kind, public derivedPart {
 public:
  CompareKind(Core& core, const sourceValues& values, derivedPass& pass);

  // The record or zeros.
  [[nodiscard]] helper::Compare CompareSettings(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetCompare(std::int64_t n,
                                                  const std::function<platform::Result<void>(helper::Compare&)>& change);

  [[nodiscard]] ManifestKind Manifest() const override;
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  void DeriveLocked(Change& c, Time now) override;
  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  struct endpoints {
    std::shared_ptr<tandrel::cluster::BooleanState> yes;
    std::shared_ptr<settings> set;
  };

  [[nodiscard]] bool holdsLocked(Change& c, const helper::Compare& rec, bool wasYes, Time now) const;

  Core& core_;
  const sourceValues& values_;
  derivedPass& pass_;
  std::vector<endpoints> eps_;
  // Guarded by the core's lock: the last answers.
  std::map<std::int64_t, bool> yes_;
};

}  // namespace brivanta::helper
