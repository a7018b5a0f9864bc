#pragma once
// Valve Configuration and Control (cluster 0x0081) of one endpoint, without
// the level feature. A controller opens the valve for a time (or until
// closed) and closes it; the cluster keeps the target and current state, runs
// the open-duration countdown itself and closes the valve when it ends, and
// hands each open and close to its owner. A command only sets the target and
// marks the valve Transitioning: the valve is open or closed when the owner
// says so with Report.
//
// Thread-safety: every operation may come from any task; one lock guards the
// state. Reports, events and the owner callbacks run after it is released,
// so the owner may call Report from OnOpen or OnClose.
// Lifetime: a pending countdown timer holds only a weak pointer when a
// shared_ptr owns the cluster; otherwise the destructor stops it.
// Errors: im statuses; Open and Close with a fault in force fail with FAILURE
// and cluster status 0x02.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tandrel/cluster/timing.h"
#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

using ValveState = std::uint8_t;
inline constexpr ValveState kValveClosed = 0;
inline constexpr ValveState kValveOpen = 1;
inline constexpr ValveState kValveTransitioning = 2;

class ValveControl final : public dm::Cluster, public dm::Binder, public std::enable_shared_from_this<ValveControl> {
 public:
  static constexpr std::uint32_t kID = 0x0081;

  // Open for that many seconds; none: until closed.
  std::function<void(std::optional<std::uint32_t> seconds)> OnOpen;
  std::function<void()> OnClose;
  // A controller changed DefaultOpenDuration (none: null).
  std::function<void(std::optional<std::uint32_t> seconds)> OnDefault;
  // The countdown's clock and timer; unset: platform::SystemClock(). Set
  // before use; it must outlive the cluster.
  platform::Clock* clock = nullptr;

  ValveControl() = default;
  ~ValveControl() override;
  ValveControl(const ValveControl&) = delete;
  ValveControl& operator=(const ValveControl&) = delete;

  // (current, target), each none when null.
  [[nodiscard]] std::pair<std::optional<ValveState>, std::optional<ValveState>> State();
  [[nodiscard]] std::optional<std::uint32_t> DefaultOpenDuration();
  [[nodiscard]] std::optional<std::uint32_t> Remaining();
  // The valve's actual state: CurrentState takes it (ValveStateChanged on a
  // change), the target is cleared, and Closed ends a countdown.
  void Report(ValveState state);
  // The fault bitmap; a change is reported with a ValveFault event.
  void SetFault(std::uint8_t bitmap);
  // 0 means null; reported when changed, OnDefault not called.
  void SetDefaultOpenDuration(std::uint32_t seconds);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  void Bind(dm::Notifier n) override;

 private:
  using seconds = std::optional<std::uint32_t>;
  // What one operation does once the lock is released.
  struct effects {
    dm::Notifier notifier;
    std::vector<std::uint32_t> marks;
    std::vector<ValveState> announce;
    bool open = false;
    seconds open_for;
    bool close = false;

    void mark(std::uint32_t attribute);
  };

  void apply(const effects& e);
  void fire(std::uint64_t gen);
  void closeLocked(effects& e);
  void stopCountdownLocked(effects& e);
  void stopTimerLocked();
  void armLocked();
  void setRemainLocked(seconds v, effects& e);
  void setCurrentLocked(ValveState s, effects& e);
  void setTargetLocked(ValveState s, effects& e);

  std::mutex mu_;
  // Guarded by mu_.
  dm::Notifier notifier_;
  seconds open_dur_;
  seconds def_dur_;
  seconds remain_;
  std::optional<ValveState> current_;
  std::optional<ValveState> target_;
  std::uint8_t fault_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
  platform::Clock::Timer timer_;
  std::uint64_t gen_ = 0;  // raised at every stop of the timer
};

// Every attribute null, no fault.
[[nodiscard]] std::shared_ptr<ValveControl> NewValveControl();

}  // namespace tandrel::cluster
