#pragma once
// On/Off (cluster 0x0006, Lighting feature) of one endpoint: the on/off state,
// the global-scene flag and the two timed-off counters (OnTime, OffWaitTime,
// in tenths of a second, counted down by a chain of 100 ms ticks). Driven by
// controllers through the cluster interface and by the device side through
// Set and Report. A LevelControl made over it (NewLevelControl) is told of
// every change of the state that did not come through Report.
//
// Thread-safety: every operation may come from any task; one lock guards the
// state. The Notifier, OnChange, OnCommand and the coupled LevelControl are
// called after that lock is released, so callbacks may call back in. A
// LevelControl or ColorControl calls On while holding its own lock; this
// cluster never calls them while holding its lock (lock order: theirs first).
// Lifetime: a pending tick holds only a weak pointer when a shared_ptr owns
// the cluster; otherwise the destructor stops it.
// Errors: im statuses, as the cluster interface asks.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "tandrel/cluster/timing.h"
#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

class OnOff;
class LevelControl;
[[nodiscard]] std::shared_ptr<LevelControl> NewLevelControl(std::shared_ptr<OnOff> on_off, std::uint8_t level);

class OnOff final : public dm::Cluster, public dm::Binder, public std::enable_shared_from_this<OnOff> {
 public:
  static constexpr std::uint32_t kID = 0x0006;

  // Called with the new state whenever the OnOff attribute changes, from any
  // source.
  std::function<void(bool)> OnChange;
  // Called with the resulting state after every accepted controller command.
  std::function<void(bool)> OnCommand;
  // The clock of the ticks' timer; unset: platform::SystemClock(). Set
  // before use; it must outlive the cluster.
  platform::Clock* clock = nullptr;

  // GlobalSceneControl true, StartUpOnOff null, both counters 0.
  explicit OnOff(bool on);
  ~OnOff() override;
  OnOff(const OnOff&) = delete;
  OnOff& operator=(const OnOff&) = delete;

  [[nodiscard]] bool On();
  // StartUpOnOff (0 off, 1 on, 2 toggle), or none when null. Stored only: the
  // builder of the device applies it.
  [[nodiscard]] std::optional<std::uint8_t> StartUp();
  // The effect of the On (true) or Off (false) command, coupled LevelControl
  // told.
  void Set(bool on);
  // The same without telling the LevelControl: the device reports its state.
  void Report(bool on);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  void Bind(dm::Notifier n) override;

 private:
  friend std::shared_ptr<LevelControl> NewLevelControl(std::shared_ptr<OnOff> on_off, std::uint8_t level);
  enum class Couple { kNo, kYes };
  struct snapshot {
    bool on;
    bool global;
    std::uint16_t on_time;
    std::uint16_t off_wait;
  };

  // Points the coupling at a LevelControl's onOffChanged.
  void couple(std::function<void(bool)> level);
  void run(std::uint32_t command, std::uint8_t control, std::uint16_t on_time, std::uint16_t off_wait, Couple c);
  void report(const snapshot& old, const snapshot& now, Couple c);
  void tick(std::uint64_t gen);
  void scheduleLocked();
  void stopLocked();
  snapshot snapshotLocked() const;

  std::mutex mu_;
  // Guarded by mu_.
  bool on_;
  bool global_ = true;
  std::uint16_t on_time_ = 0;
  std::uint16_t off_wait_ = 0;
  std::optional<std::uint8_t> start_up_;
  platform::Clock::Timer timer_;
  std::uint64_t gen_ = 0;  // raised whenever the pending tick is dropped
  dm::Notifier notifier_;
  std::function<void(bool)> level_;
};

[[nodiscard]] std::shared_ptr<OnOff> NewOnOff(bool on);

}  // namespace tandrel::cluster
