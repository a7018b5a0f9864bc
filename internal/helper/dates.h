#pragma once
// Date ranges: a contact sensor that is closed on the days of the year inside
// the range, in the home's time zone.
//
// Thread-safety, lifetime and numbering as for every kind (kind.h, helper.h).
// Errors: "no date range 3" for a number outside the count, "1301 isn't a
// day as MMDD" and the like for a value that isn't a day.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "tandrel/cluster/sensors.h"

namespace brivanta::helper {

class DateKind final : public Kind {
 public:
  explicit DateKind(Core& core);

  // (from, until) as MMDD.
  [[nodiscard]] std::pair<std::int64_t, std::int64_t> Dates(std::int64_t n);
  // ErrNotSaved when the change was made but not saved.
  [[nodiscard]] platform::Result<void> SetDates(std::int64_t n, std::int64_t from, std::int64_t until, Time now);

  [[nodiscard]] ManifestKind Manifest() const override;
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  // Reports every range's answer, changed or not.
  void StartLocked(Change& c, Time now) override;
  // Follows the ranges as the days go by: evaluates them only when the day
  // can have changed since the last pass (or the ranges were edited, or the
  // clock went back), so most ticks cost nothing.
  void TickLocked(Change& c, Time now) override;
  // The ranges' last answers.
  void SnapshotLocked(Change& c, helper::Snapshot& s, Time now) override;
  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  // How many passes over all the ranges ticks have made; lets tests see that
  // a tick between day changes evaluates nothing.
  [[nodiscard]] std::uint64_t Passes();
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  enum class force { kNo, kYes };
  enum class end { kFrom, kUntil };

  [[nodiscard]] platform::Result<void> setEnd(std::int64_t n, end which, std::int64_t value, Time now);
  void reportLocked(Change& c, std::int64_t n, Time now, force f);

  Core& core_;
  std::vector<std::shared_ptr<tandrel::cluster::BooleanState>> sensors_;
  std::vector<std::shared_ptr<settings>> sets_;
  // Guarded by the core's lock: range → the value last reported.
  std::map<std::int64_t, bool> inRange_;
  // Guarded by the core's lock: the last tick pass, the ranges it saw, and
  // the instant from which its answers may no longer hold.
  std::optional<Time> passed_;
  std::map<std::int64_t, helper::Dates> passedDates_;
  Time nextChange_{};
  std::uint64_t passes_ = 0;
};

}  // namespace brivanta::helper
