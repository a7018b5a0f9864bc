#pragma once
// Counters: how often a rule pressed the count switch within a sliding
// window, and whether that reached the target. The count and reset switches
// act as buttons: only turning on counts, and the tick turns them off again.
//
// Thread-safety, lifetime and numbering as for every kind (kind.h, helper.h).
// Errors: "no counter 3" for a number outside the count, "target is 1 to
// 1000, window 0 to 604800 s".
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "tandrel/cluster/on_off.h"
#include "tandrel/cluster/sensors.h"

namespace brivanta::helper {

class CounterKind final : public Kind {
 public:
  explicit CounterKind(Core& core);

  // The record or its default (target 3, window 600 s).
  [[nodiscard]] helper::Counter Counter(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetCounter(std::int64_t n, std::int64_t target, std::int64_t window);
  void CountPress(std::int64_t n, Time at);
  void ResetCounter(std::int64_t n);
  // The presses inside the window at now, at most 65535.
  [[nodiscard]] std::int64_t Count(std::int64_t n, Time now);

  [[nodiscard]] ManifestKind Manifest() const override;
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  // Reports counts that left the window and turns the buttons off.
  void TickLocked(Change& c, Time now) override;
  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  struct endpoints {
    std::shared_ptr<tandrel::cluster::OnOff> count;
    std::shared_ptr<tandrel::cluster::BooleanState> reached;
    std::shared_ptr<tandrel::cluster::OnOff> reset;
    std::shared_ptr<settings> set;
  };

  void pruneLocked(Change& c, std::int64_t n, Time now);
  [[nodiscard]] Actions reportLocked(Change& c, std::int64_t n, Time now);

  Core& core_;
  std::vector<endpoints> eps_;
  // Guarded by the core's lock.
  std::map<std::int64_t, std::deque<Time>> presses_;
  std::map<std::int64_t, bool> reached_;
  std::map<std::int64_t, std::int64_t> counted_;
};

}  // namespace brivanta::helper
