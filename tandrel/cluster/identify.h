#pragma once
// Identify (cluster 0x0003): a controller asks an endpoint to make itself
// noticeable for a number of seconds, or to play an effect. The cluster counts
// the seconds down itself, one tick a second, and tells its owner when
// identification starts and stops. The zero value is ready (IdentifyType 0,
// no callbacks, the platform's timer).
//
// Thread-safety: every operation may come from any task; the countdown and
// the timer sit under the cluster's lock. Changes are reported and callbacks
// called after the lock is released, so a callback may call Identifying.
// Lifetime: a pending tick holds only a weak pointer when a shared_ptr owns
// the cluster; otherwise the destructor stops it.
// Errors: im statuses, as the cluster interface asks.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "tandrel/cluster/timing.h"
#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

class Identify final : public dm::Cluster, public dm::Binder, public std::enable_shared_from_this<Identify> {
 public:
  static constexpr std::uint32_t kID = 0x0003;

  // Set before the cluster is added.
  std::uint8_t Type = 0;
  // true when identification starts, false when it stops.
  std::function<void(bool)> OnIdentify;
  std::function<void(std::uint8_t effect, std::uint8_t variant)> OnEffect;
  // The clock of the countdown's timer; unset: platform::SystemClock().
  // Set before use; it must outlive the cluster.
  platform::Clock* clock = nullptr;

  Identify() = default;
  ~Identify() override;
  Identify(const Identify&) = delete;
  Identify& operator=(const Identify&) = delete;

  // The seconds left; 0 when not identifying.
  [[nodiscard]] std::uint16_t Identifying();

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  void Bind(dm::Notifier n) override;

 private:
  void set(std::uint16_t seconds);
  void second(std::uint64_t gen);
  void changed(std::uint16_t old_secs, std::uint16_t new_secs);
  void startLocked();
  void stopLocked();

  std::mutex mu_;
  // Guarded by mu_.
  std::uint16_t left_ = 0;
  platform::Clock::Timer timer_;
  std::uint64_t gen_ = 0;  // raised whenever the timer is stopped or replaced
  dm::Notifier notifier_;
};

}  // namespace tandrel::cluster
