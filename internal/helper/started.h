#pragma once
// The started button: pressed once, a while after the program started, so
// that rules can run when the power comes back.
//
// Thread-safety and lifetime as for every kind (kind.h).
#include <memory>
#include <optional>

#include "internal/helper/kind.h"
#include "tandrel/cluster/sensors.h"

namespace brivanta::helper {

class StartedKind final : public Kind {
 public:
  explicit StartedKind(Core& core);

  [[nodiscard]] ManifestKind Manifest() const override;
  // The press falls due StartedDelay after start.
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  // Presses the button once it is due.
  void TickLocked(Change& c, Time now) override;

 private:
  Core& core_;
  std::shared_ptr<tandrel::cluster::Switch> button_;  // none without the accessory
  // Guarded by the core's lock: when the press is due; none once pressed.
  std::optional<Time> due_;
};

}  // namespace brivanta::helper
