#include "tandrel/cluster/on_off.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "tandrel/cluster/args.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {

using dm::Privilege;

constexpr std::uint32_t kOff = 0x00, kOn = 0x01, kToggle = 0x02, kOffWithEffect = 0x40,
                        kOnWithRecallGlobalScene = 0x41, kOnWithTimedOff = 0x42;

const dm::Info kOnOffInfo = {
    .ID = OnOff::kID,
    .Revision = 6,
    .FeatureMap = 0x1,  // Lighting
    .Attributes =
        {
            {.ID = 0x0000},                                   // OnOff
            {.ID = 0x4000},                                   // GlobalSceneControl
            {.ID = 0x4001, .Write = Privilege::kOperate},     // OnTime
            {.ID = 0x4002, .Write = Privilege::kOperate},     // OffWaitTime
            {.ID = 0x4003, .Write = Privilege::kManage},      // StartUpOnOff
        },
    .Commands = {{.ID = kOff}, {.ID = kOn}, {.ID = kToggle}, {.ID = kOffWithEffect},
                 {.ID = kOnWithRecallGlobalScene}, {.ID = kOnWithTimedOff}},
};

constexpr auto kTick = std::chrono::milliseconds(100);

}  // namespace

OnOff::OnOff(bool on) : on_(on) {}

OnOff::~OnOff() {
  std::lock_guard lock(mu_);
  stopLocked();
}

std::shared_ptr<OnOff> NewOnOff(bool on) { return std::make_shared<OnOff>(on); }

const dm::Info& OnOff::Info() const { return kOnOffInfo; }

void OnOff::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

void OnOff::couple(std::function<void(bool)> level) {
  std::lock_guard lock(mu_);
  level_ = std::move(level);
}

bool OnOff::On() {
  std::lock_guard lock(mu_);
  return on_;
}

std::optional<std::uint8_t> OnOff::StartUp() {
  std::lock_guard lock(mu_);
  return start_up_;
}

void OnOff::Set(bool on) { run(on ? kOn : kOff, 0, 0, 0, Couple::kYes); }

void OnOff::Report(bool on) { run(on ? kOn : kOff, 0, 0, 0, Couple::kNo); }

platform::Result<void> OnOff::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case 0x0000:
      w.Bool(tag, on_);
      return {};
    case 0x4000:
      w.Bool(tag, global_);
      return {};
    case 0x4001:
      w.Uint(tag, on_time_);
      return {};
    case 0x4002:
      w.Uint(tag, off_wait_);
      return {};
    case 0x4003:
      nullableUint(w, tag, start_up_);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

platform::Result<void> OnOff::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  dm::Notifier n;
  switch (attribute) {
    case 0x4001:
    case 0x4002: {
      auto val = WriteUint(v, 0xFFFF);
      if (!val) return platform::Fail(val.error());
      std::lock_guard lock(mu_);
      (attribute == 0x4001 ? on_time_ : off_wait_) = static_cast<std::uint16_t>(*val);
      scheduleLocked();
      n = notifier_;
      break;
    }
    case 0x4003: {
      auto val = WriteNullableUint<std::uint8_t>(v, 2);
      if (!val) return platform::Fail(val.error());
      std::lock_guard lock(mu_);
      start_up_ = *val;
      n = notifier_;
      break;
    }
    default:
      return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
  }
  n.Changed({attribute});
  return {};
}

platform::Result<dm::Response> OnOff::Invoke(const dm::Ctx&, std::uint32_t command, const tlv::Node& fields) {
  Args a = NewArgs(fields);
  std::uint8_t control = 0;
  std::uint16_t on_time = 0, off_wait = 0;
  switch (command) {
    case kOff:
    case kOn:
    case kToggle:
    case kOnWithRecallGlobalScene:
      break;
    case kOffWithEffect:
      (void)a.Uint(0, 0xFF);  // EffectIdentifier
      (void)a.Uint(1, 0xFF);  // EffectVariant
      if (a.Err()) return platform::Fail(*a.Err());
      break;
    case kOnWithTimedOff: {
      control = static_cast<std::uint8_t>(a.Uint(0, 0xFF));
      const auto t = a.Uint(1, 0xFFFF);
      const auto w = a.Uint(2, 0xFFFF);
      if (a.Err()) return platform::Fail(*a.Err());
      if (t > 0xFFFE || w > 0xFFFE) return platform::Fail(im::Err(im::Status::kConstraintError));
      on_time = static_cast<std::uint16_t>(t);
      off_wait = static_cast<std::uint16_t>(w);
      break;
    }
    default:
      return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
  }
  run(command, control, on_time, off_wait, Couple::kYes);
  if (OnCommand) OnCommand(On());
  return dm::Response{};
}

OnOff::snapshot OnOff::snapshotLocked() const { return {on_, global_, on_time_, off_wait_}; }

void OnOff::run(std::uint32_t command, std::uint8_t control, std::uint16_t on_time, std::uint16_t off_wait,
                Couple c) {
  snapshot old, now;
  {
    std::lock_guard lock(mu_);
    old = snapshotLocked();
    auto turn_on = [this] {
      on_ = true;
      global_ = true;
      if (on_time_ == 0) off_wait_ = 0;
    };
    auto turn_off = [this] {
      on_ = false;
      on_time_ = 0;
    };
    switch (command) {
      case kOff:
        turn_off();
        break;
      case kOn:
        turn_on();
        break;
      case kToggle:
        if (on_) {
          turn_off();
        } else {
          turn_on();
        }
        break;
      case kOffWithEffect:
        if (on_) global_ = false;
        turn_off();
        break;
      case kOnWithRecallGlobalScene:
        if (!global_) turn_on();
        break;
      case kOnWithTimedOff:
        if ((control & 0x01) != 0 && !on_) break;  // AcceptOnlyWhenOn
        if (!on_ && off_wait_ > 0) {
          off_wait_ = std::min(off_wait_, off_wait);
        } else {
          on_time_ = std::max(on_time_, on_time);
          off_wait_ = off_wait;
          on_ = true;
        }
        break;
    }
    scheduleLocked();
    now = snapshotLocked();
  }
  report(old, now, c);
}

void OnOff::report(const snapshot& old, const snapshot& now, Couple c) {
  std::vector<std::uint32_t> changed;
  if (old.on != now.on) changed.push_back(0x0000);
  if (old.global != now.global) changed.push_back(0x4000);
  if (old.on_time != now.on_time) changed.push_back(0x4001);
  if (old.off_wait != now.off_wait) changed.push_back(0x4002);
  dm::Notifier n;
  std::function<void(bool)> level;
  {
    std::lock_guard lock(mu_);
    n = notifier_;
    level = level_;
  }
  if (!changed.empty()) n.Changed(changed);
  if (old.on == now.on) return;
  if (OnChange) OnChange(now.on);
  if (c == Couple::kYes && level) level(now.on);
}

void OnOff::stopLocked() {
  timer_.Stop();
  ++gen_;
}

void OnOff::scheduleLocked() {
  const bool wanted = (on_ && on_time_ > 0) || (!on_ && off_wait_ > 0);
  if (!wanted) {
    stopLocked();
    return;
  }
  if (timer_) return;
  const std::uint64_t gen = gen_;
  timer_ = clockOf(clock).AfterFunc(kTick, bound(this, [gen](OnOff& self) { self.tick(gen); }));
}

void OnOff::tick(std::uint64_t gen) {
  snapshot old, now;
  {
    std::lock_guard lock(mu_);
    if (gen != gen_) return;  // stopped after it was already due
    timer_ = {};
    ++gen_;
    old = snapshotLocked();
    if (on_ && on_time_ > 0) {
      if (--on_time_ == 0) {
        off_wait_ = 0;
        on_ = false;
      }
    } else if (!on_ && off_wait_ > 0) {
      --off_wait_;
    }
    scheduleLocked();
    now = snapshotLocked();
  }
  report(old, now, Couple::kYes);
}

}  // namespace tandrel::cluster
