/*
 * Counts down the seconds that a command or an attribute write hands to set. Each tick is a
 * one-shot timer that ends in second, which arms the next one while seconds are left. The count,
 * the timer and its generation number change under mu_; set and second release that lock before
 * they call changed, which decides what is reported.
 */
#include "tandrel/cluster/identify.h"

#include <chrono>

#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {

const dm::Info kIdentifyInfo = {
    .ID = Identify::kID,
    .Revision = 5,
    .Attributes =
        {
            {.ID = 0x0000, .Write = dm::Privilege::kOperate},  // IdentifyTime
            {.ID = 0x0001},                                    // IdentifyType
        },
    .Commands = {{.ID = 0x00, .Privilege = dm::Privilege::kManage},    // Identify
                 {.ID = 0x40, .Privilege = dm::Privilege::kManage}},  // TriggerEffect
};

}  // namespace

Identify::~Identify() {
  std::lock_guard lock(mu_);
  stopLocked();
}

const dm::Info& Identify::Info() const { return kIdentifyInfo; }

void Identify::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

std::uint16_t Identify::Identifying() {
  std::lock_guard lock(mu_);
  return left_;
}

platform::Result<void> Identify::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case 0x0000:
      w.Uint(tag, left_);
      return {};
    case 0x0001:
      w.Uint(tag, Type);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

platform::Result<void> Identify::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  if (attribute != 0x0000) return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
  auto secs = WriteUint(v, 0xFFFF);
  if (!secs) return platform::Fail(secs.error());
  set(static_cast<std::uint16_t>(*secs));
  return {};
}

platform::Result<dm::Response> Identify::Invoke(const dm::Ctx&, std::uint32_t command, const tlv::Node& fields) {
  Args a = NewArgs(fields);
  switch (command) {
    case 0x00: {
      const auto secs = a.Uint(0, 0xFFFF);
      // The error is checked before set, so a refused field leaves a running countdown untouched.
      if (a.Err()) return platform::Fail(*a.Err());
      set(static_cast<std::uint16_t>(secs));
      return dm::Response{};
    }
    case 0x40: {
      const auto effect = a.Uint(0, 0xFF);
      const auto variant = a.Uint(1, 0xFF);
      if (a.Err()) return platform::Fail(*a.Err());
      if (OnEffect) OnEffect(static_cast<std::uint8_t>(effect), static_cast<std::uint8_t>(variant));
      return dm::Response{};
    }
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
}

// Stopping the timer may come too late for a tick already on its way; raising gen_ makes that tick
// fail the check in second. The caller holds mu_.
void Identify::stopLocked() {
  timer_.Stop();
  ++gen_;
}

void Identify::startLocked() {
  // The tick carries the generation current at this moment, so gen_ has to be raised before this
  // call, as set and second both do.
  const std::uint64_t gen = gen_;
  timer_ = clockOf(clock).AfterFunc(std::chrono::seconds(1), bound(this, [gen](Identify& self) { self.second(gen); }));
}

void Identify::set(std::uint16_t seconds) {
  std::uint16_t old;
  {
    std::lock_guard lock(mu_);
    old = left_;
    left_ = seconds;
    stopLocked();
    if (seconds > 0) startLocked();
  }
  changed(old, seconds);
}

void Identify::second(std::uint64_t gen) {
  std::uint16_t old, now;
  {
    std::lock_guard lock(mu_);
    // A tick of a countdown that was stopped or replaced meanwhile.
    if (gen != gen_) return;
    old = left_;
    if (left_ > 0) --left_;
    timer_ = {};
    ++gen_;
    if (left_ > 0) startLocked();
    now = left_;
  }
  changed(old, now);
}

// Takes mu_ itself, so it must be called with the lock released. For example, 10 to 5 reports
// nothing, 5 to 8 is reported without a callback, and 1 to 0 does both.
void Identify::changed(std::uint16_t old_secs, std::uint16_t new_secs) {
  const bool edge = (old_secs == 0) != (new_secs == 0);
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    n = notifier_;
  }
  if (edge || new_secs > old_secs) n.Changed({0x0000});
  if (edge && OnIdentify) OnIdentify(new_secs > 0);
}

}  // namespace tandrel::cluster
