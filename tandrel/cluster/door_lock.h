#pragma once
// Door Lock (cluster 0x0101), minimal: lock and unlock commands, the lock
// state, and the events that tell who locked or unlocked the door and what
// went wrong. No users, credentials, schedules or PIN codes. The owner passes
// requests on to the device and reports the lock's actual state back with
// SetState; a controller's request is remembered for 60 seconds so that the
// state change that follows is attributed to the fabric and node that asked.
//
// Thread-safety: every operation may come from any task; one lock guards the
// state. Reports, events and the owner callbacks run after it is released,
// so the owner may call SetState or Failed from OnLock or OnUnlock.
// Errors: im statuses; a request with a PIN code, or one nobody handles,
// fails with FAILURE after a LockOperationError event.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tandrel/cluster/timing.h"
#include "tandrel/dm/cluster.h"

namespace tandrel::cluster {

// 0 NotFullyLocked, 1 Locked, 2 Unlocked, 3 Unlatched.
using LockState = std::uint8_t;
// The kind of lock (2 Other).
using LockType = std::uint8_t;
// 0 Lock, 1 Unlock, 4 Unlatch.
using LockOperationType = std::uint8_t;

inline constexpr LockState kNotFullyLocked = 0, kLocked = 1, kUnlocked = 2, kUnlatched = 3;
inline constexpr LockOperationType kOpLock = 0, kOpUnlock = 1, kOpUnlatch = 4;

// Who asked; 0 stands for none in both fields.
struct Requester {
  std::uint8_t FabricIndex = 0;
  std::uint64_t NodeID = 0;

  friend bool operator==(const Requester&, const Requester&) = default;
};

class DoorLock final : public dm::Cluster, public dm::Binder {
 public:
  static constexpr std::uint32_t kID = 0x0101;

  std::function<void(Requester)> OnLock;
  std::function<void(Requester)> OnUnlock;
  // The clock of the 60-second attribution window; unset:
  // platform::SystemClock(). Set before use; it must outlive the cluster.
  platform::Clock* clock = nullptr;

  // Use NewDoorLock.
  DoorLock(LockType type, std::optional<LockState> state) : typ_(type), state_(state) {}

  [[nodiscard]] std::optional<LockState> State();
  // The operation of a controller's request that is still waiting for the
  // device, and true; (0, false) when none is.
  [[nodiscard]] std::pair<LockOperationType, bool> Pending();
  // The lock's actual state (none: unknown). Reports LockState on a change and
  // emits LockOperation for a locked, unlocked or unlatched state that is new
  // or settles a pending request, with its requester if it came in time.
  void SetState(std::optional<LockState> state);
  // Emits DoorLockAlarm with the code.
  void Alarm(std::uint8_t code);
  // The device did not carry out a pending request of that operation:
  // LockOperationError with its requester. Nothing when none is pending.
  void Failed(LockOperationType op);

  [[nodiscard]] const dm::Info& Info() const override;
  [[nodiscard]] platform::Result<dm::Response> Invoke(const dm::Ctx& ctx, std::uint32_t command,
                                                      const tlv::Node& fields) override;
  [[nodiscard]] platform::Result<void> Read(const dm::Ctx& ctx, std::uint32_t attribute, tlv::Writer& w,
                                            tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> Write(const dm::Ctx& ctx, std::uint32_t attribute,
                                             const dm::WriteValue& v) override;
  void Bind(dm::Notifier n) override;

 private:
  struct lockRequest {
    LockOperationType op = 0;
    Requester who;
    std::chrono::steady_clock::time_point until{};
  };

  dm::Notifier notifier();
  void emitError(LockOperationType op, const Requester& who);

  std::mutex mu_;
  // Guarded by mu_.
  dm::Notifier notifier_;
  const LockType typ_;
  std::optional<LockState> state_;
  std::optional<lockRequest> pending_;
};

[[nodiscard]] std::shared_ptr<DoorLock> NewDoorLock(LockType type, std::optional<LockState> state);

// Writes the requester's fabric index at tag and its node ID at tag + 1, each
// as an unsigned integer, or null when 0.
void requester(tlv::Writer& w, std::uint8_t tag, const Requester& who);

}  // namespace tandrel::cluster
