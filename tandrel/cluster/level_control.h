#pragma once
// Level Control (cluster 0x0008, OnOff and Lighting features): a light's
// brightness between 1 and 254 with timed transitions, Options (bit 0
// ExecuteIfOff), OnLevel and the coupling to the endpoint's OnOff. Driven by
// controllers through the cluster interface and by the device side through
// Set; OnChange tells the device the level it should show.
//
// A transition recomputes CurrentLevel at every step (about one level per
// step, never more often than every 100 ms); subscribers and OnChange hear of
// it at most once a second, plus the final value.
//
// Thread-safety: every operation may come from any task; one lock guards the
// state. This lock is taken before the coupled OnOff's (On is called under
// it); the Notifier, Report of the OnOff and OnChange are called after it is
// released.
// Lifetime: keeps its OnOff alive; the OnOff reaches it through a weak
// pointer. A pending step holds only a weak pointer when a shared_ptr owns
// the cluster; otherwise the destructor stops it.
// Errors: im statuses, as the cluster interface asks.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tandrel/cluster/on_off.h"
#include "tandrel/cluster/timing.h"
#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

class LevelControl final : public dm::Cluster, public dm::Binder, public std::enable_shared_from_this<LevelControl> {
 public:
  static constexpr std::uint32_t kID = 0x0008;

  // Called with the level the device should show now.
  std::function<void(std::uint8_t)> OnChange;
  // The clock and timer of transitions; unset: platform::SystemClock(). Set
  // before use; it must outlive the cluster.
  platform::Clock* clock = nullptr;

  // Use NewLevelControl, which also couples the OnOff to this cluster.
  LevelControl(std::shared_ptr<OnOff> on_off, std::uint8_t level);
  ~LevelControl() override;
  LevelControl(const LevelControl&) = delete;
  LevelControl& operator=(const LevelControl&) = delete;

  [[nodiscard]] std::uint8_t Level();
  // Whether a transition is running.
  [[nodiscard]] bool Moving();
  // StartUpCurrentLevel, or none when null. Stored only.
  [[nodiscard]] std::optional<std::uint8_t> StartUp();
  // The device reports its level (0 counts as 1, 255 as 254). A running
  // transition goes on when the level is the one last sent to the device;
  // otherwise it stops. OnChange is not called.
  void Set(std::uint8_t level);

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

  // What one operation does once the lock is released.
  struct effects {
    dm::Notifier notifier;
    std::vector<std::uint32_t> marks;  // each once, in order of first marking
    std::optional<std::uint8_t> change;  // OnChange with this level
    std::optional<bool> turn;            // Report of the OnOff with this state

    void mark(std::uint32_t attribute);
  };
  struct transition {
    bool active = false;
    bool with_on_off = false;
    std::uint64_t gen = 0;
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point last_report{};
    std::chrono::nanoseconds total{};
    std::chrono::nanoseconds tick{};
  };

  // The coupled OnOff's state changed through a command, a tick or its Set.
  void onOffChanged(bool on);
  void fire(std::uint64_t gen);
  void apply(const effects& e);
  bool executeIfOffLocked(std::uint8_t mask, std::uint8_t override) const;
  void goToLocked(std::uint8_t target, std::chrono::nanoseconds duration, bool with_on_off, effects& e);
  void stopTransitionLocked(effects& e);
  void cancelLocked();
  void setRemainingZeroLocked(effects& e);
  void setLevelLocked(std::uint8_t level, effects& e);
  void sendLocked(effects& e);
  void scheduleLocked();

  std::mutex mu_;
  // Guarded by mu_.
  std::shared_ptr<OnOff> on_off_;
  std::uint8_t level_;
  std::uint8_t sent_;
  std::uint8_t options_ = 0;
  std::optional<std::uint8_t> on_level_;
  std::optional<std::uint8_t> start_up_;
  std::uint16_t remain_ = 0;
  std::uint16_t reported_ = 0;  // the RemainingTime last marked changed
  transition tr_;
  platform::Clock::Timer timer_;
  dm::Notifier notifier_;
};

// A LevelControl at level (through clampLevel), coupled to on_off when given.
[[nodiscard]] std::shared_ptr<LevelControl> NewLevelControl(std::shared_ptr<OnOff> on_off, std::uint8_t level);

// 0 becomes 1 and 255 becomes 254.
[[nodiscard]] std::uint8_t clampLevel(std::uint64_t level);

}  // namespace tandrel::cluster
