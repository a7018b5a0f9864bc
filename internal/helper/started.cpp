#include "internal/helper/started.h"

#include "internal/helper/layout.h"

namespace brivanta::helper {

StartedKind::StartedKind(Core& core) : core_(core) {
  if (core_.Cfg().Started == 1) button_ = std::make_shared<tandrel::cluster::Switch>();
}

platform::Result<void> StartedKind::Add(const AddFunc& add, Time start) {
  if (!button_) return {};
  if (auto r = add(endpoint(700, {kGenericSwitch, kBridgedNode}, 1),
                   core_.WithIdentify(false, {button_, core_.Info("Started", 1)}));
      !r) {
    return r;
  }
  Change c(core_);
  due_ = start + std::chrono::duration_cast<Time::duration>(core_.Cfg().StartedDelay);
  return {};
}

void StartedKind::TickLocked(Change& c, Time now) {
  if (!due_ || now < *due_) return;
  due_.reset();
  c.Then([this] {
    core_.Logf("started: pressed");
    button_->Press();
  });
}

ManifestKind StartedKind::Manifest() const {
  return {"started", "Brivanta Started", "Power back", core_.Cfg().Started, 1, "-started", 700, 1,
          {manifestPart("started", 0, "button")}, {}};
}

}  // namespace brivanta::helper
