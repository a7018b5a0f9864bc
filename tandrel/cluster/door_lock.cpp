#include "tandrel/cluster/door_lock.h"

#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kDoorLockAlarm = 0x00, kLockOperation = 0x02, kLockOperationError = 0x03;
constexpr std::uint8_t kSourceUnspecified = 0, kSourceRemote = 7;
constexpr auto kAttribution = 60s;

const dm::Info kDoorLockInfo = {
    .ID = DoorLock::kID,
    .Revision = 8,
    .Attributes =
        {
            {.ID = 0x0000},  // LockState
            {.ID = 0x0001},  // LockType
            {.ID = 0x0002},  // ActuatorEnabled
            {.ID = 0x0025},  // OperatingMode
            {.ID = 0x0026},  // SupportedOperatingModes
        },
    .Commands = {{.ID = 0x00, .Timed = true}, {.ID = 0x01, .Timed = true}},  // LockDoor, UnlockDoor
    .Events = {{.ID = kDoorLockAlarm}, {.ID = kLockOperation}, {.ID = kLockOperationError}},
};


// The operation that reaching a state completes, if any.
std::optional<LockOperationType> operationOf(const std::optional<LockState>& s) {
  if (!s) return std::nullopt;
  switch (*s) {
    case kLocked:
      return kOpLock;
    case kUnlocked:
      return kOpUnlock;
    case kUnlatched:
      return kOpUnlatch;
  }
  return std::nullopt;
}

}  // namespace

void requester(tlv::Writer& w, std::uint8_t tag, const Requester& who) {
  if (who.FabricIndex != 0) {
    w.Uint(tlv::Context(tag), who.FabricIndex);
  } else {
    w.Null(tlv::Context(tag));
  }
  if (who.NodeID != 0) {
    w.Uint(tlv::Context(tag + 1), who.NodeID);
  } else {
    w.Null(tlv::Context(tag + 1));
  }
}

std::shared_ptr<DoorLock> NewDoorLock(LockType type, std::optional<LockState> state) {
  return std::make_shared<DoorLock>(type, state);
}

const dm::Info& DoorLock::Info() const { return kDoorLockInfo; }

void DoorLock::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

dm::Notifier DoorLock::notifier() {
  std::lock_guard lock(mu_);
  return notifier_;
}

std::optional<LockState> DoorLock::State() {
  std::lock_guard lock(mu_);
  return state_;
}

std::pair<LockOperationType, bool> DoorLock::Pending() {
  std::lock_guard lock(mu_);
  if (!pending_ || pending_->until <= clockOf(clock).Now()) return {0, false};
  return {pending_->op, true};
}

platform::Result<void> DoorLock::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case 0x0000:
      nullableUint(w, tag, state_);
      return {};
    case 0x0001:
      w.Uint(tag, typ_);
      return {};
    case 0x0002:
      w.Bool(tag, true);
      return {};
    case 0x0025:
      w.Uint(tag, 0);  // Normal
      return {};
    case 0x0026:
      // Inverted: a clear bit is supported. Normal (bit 0) and
      // NoRemoteLockUnlock (bit 3).
      w.Uint(tag, 0xFFF6);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

platform::Result<void> DoorLock::Write(const dm::Ctx&, std::uint32_t, const dm::WriteValue&) {
  return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
}

platform::Result<dm::Response> DoorLock::Invoke(const dm::Ctx& ctx, std::uint32_t command, const tlv::Node& fields) {
  if (command != 0x00 && command != 0x01) return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
  const LockOperationType op = command == 0x00 ? kOpLock : kOpUnlock;
  const auto& callback = command == 0x00 ? OnLock : OnUnlock;
  Args a = NewArgs(fields);
  const bool pin = a.OptBytes(0, 0, 65536).second;
  if (a.Err()) return platform::Fail(*a.Err());
  const Requester who{.FabricIndex = ctx.Subject.FabricIndex,
                      .NodeID = ctx.Subject.AuthMode == dm::AuthMode::kCASE ? ctx.Subject.NodeID : 0};
  if (pin || !callback) {
    // No PIN codes are supported, and a request nobody carries out fails.
    emitError(op, who);
    return platform::Fail(im::Err(im::Status::kFailure));
  }
  {
    std::lock_guard lock(mu_);
    pending_ = lockRequest{.op = op, .who = who, .until = clockOf(clock).Now() + kAttribution};
  }
  callback(who);
  return dm::Response{};
}

void DoorLock::SetState(std::optional<LockState> state) {
  const std::optional<LockOperationType> op = operationOf(state);
  std::optional<Requester> who;
  bool changed;
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    n = notifier_;
    if (op && pending_ && pending_->op == *op) {
      if (pending_->until > clockOf(clock).Now()) who = pending_->who;
      pending_.reset();
    }
    changed = state_ != state;
    state_ = state;
  }
  if (changed) n.Changed({0x0000});
  if (!op || (!changed && !who)) return;
  const LockOperationType operation = *op;
  const Requester by = who.value_or(Requester{});
  const std::uint8_t source = who ? kSourceRemote : kSourceUnspecified;
  n.Emit(kLockOperation, dm::kCriticalPriority, 0, Struct([operation, source, by](tlv::Writer& w) {
           w.Uint(tlv::Context(0), operation);
           w.Uint(tlv::Context(1), source);
           w.Null(tlv::Context(2));  // user index
           requester(w, 3, by);
         }));
}

void DoorLock::Alarm(std::uint8_t code) {
  notifier().Emit(kDoorLockAlarm, dm::kCriticalPriority, 0, Struct([code](tlv::Writer& w) { w.Uint(tlv::Context(0), code); }));
}

void DoorLock::Failed(LockOperationType op) {
  Requester who;
  {
    std::lock_guard lock(mu_);
    if (!pending_ || pending_->op != op || pending_->until <= clockOf(clock).Now()) return;
    who = pending_->who;
    pending_.reset();
  }
  emitError(op, who);
}

void DoorLock::emitError(LockOperationType op, const Requester& who) {
  notifier().Emit(kLockOperationError, dm::kCriticalPriority, 0, Struct([op, who](tlv::Writer& w) {
                    w.Uint(tlv::Context(0), op);
                    w.Uint(tlv::Context(1), kSourceRemote);
                    w.Uint(tlv::Context(2), 0);  // error: unspecified
                    w.Null(tlv::Context(3));     // user index
                    requester(w, 4, who);
                  }));
}

}  // namespace tandrel::cluster
