#pragma once
// Alerts: a switch that a rule turns on to notify people. Firing logs the
// message, opens the alert's contact sensor for a short hold and sends the
// message to the ntfy topic and the push service.
//
// Thread-safety, lifetime and numbering as for every kind (kind.h, helper.h).
// The notices run on the kind's own short tasks, which its end waits for.
// Errors: "no alert 3" for a number outside the count, and the texts below.
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "platform/context.h"
#include "platform/task_group.h"
#include "tandrel/cluster/on_off.h"
#include "tandrel/cluster/sensors.h"

namespace brivanta::helper {

class AlertKind final : public Kind {
 public:
  explicit AlertKind(Core& core);
  // Cuts the notices in flight short and waits for them.
  ~AlertKind() override;

  [[nodiscard]] std::string Message(std::int64_t n);
  // "message is over 256 bytes" for a longer text; ErrNotSaved when the
  // change was made but not saved.
  [[nodiscard]] platform::Result<void> SetMessage(std::int64_t n, const std::string& text);
  void FireAlert(std::int64_t n, Time now);

  [[nodiscard]] ManifestKind Manifest() const override;
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  // Ends the holds that are over.
  void TickLocked(Change& c, Time now) override;
  // The alerts being shown.
  void SnapshotLocked(Change& c, helper::Snapshot& s, Time now) override;
  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  struct endpoints {
    std::shared_ptr<tandrel::cluster::OnOff> fire;
    std::shared_ptr<tandrel::cluster::BooleanState> sensor;
    std::shared_ptr<settings> set;
    std::atomic<bool> own{false};      // the helper itself turns the switch on
    std::atomic<bool> changed{false};  // a change to on already fired the alert
  };

  [[nodiscard]] bool isShowing(std::int64_t n);
  void onSwitch(std::int64_t n, bool on);
  void onCommand(std::int64_t n, bool on);
  Action holdEnd(std::int64_t n);

  Core& core_;
  std::deque<endpoints> eps_;
  // Guarded by the core's lock: alert → the end of its hold.
  std::map<std::int64_t, Time> showing_;
  // Ends when the kind does: the notices' requests stop waiting then.
  platform::Context noticeCtx_;
  platform::CancelFunc endNotices_;
  // The notices in flight. Last, so that it is destroyed first: a notice
  // must end before the kind does.
  platform::TaskGroup notices_;
};

}  // namespace brivanta::helper
