/*
 * Moves a level between 1 and 254, at once or as a timed transition, and keeps a coupled OnOff in
 * step with it. Commands, Set, OnOff changes and timer steps alter the state under mu_ and gather
 * what has to be told to others in an effects value. After the lock is released, apply delivers
 * it. goToLocked either lands on the target directly or starts a transition that fire carries on
 * step by step until it ends or is cancelled.
 */
#include "tandrel/cluster/level_control.h"

#include <algorithm>
#include <cstdlib>

#include "tandrel/cluster/args.h"
#include "tandrel/cluster/marks.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;
using dm::Privilege;

constexpr std::uint32_t kCurrentLevel = 0x0000, kRemainingTime = 0x0001, kOptions = 0x000F, kOnLevel = 0x0011,
                        kStartUpCurrentLevel = 0x4000;
constexpr std::uint32_t kMoveToLevel = 0x00, kMove = 0x01, kStep = 0x02, kStop = 0x03, kWithOnOff = 0x04;
constexpr std::chrono::nanoseconds kMinStep = 100ms;
constexpr std::int64_t kTenth = 100000000;  // ns

const dm::Info kLevelControlInfo = {
    .ID = LevelControl::kID,
    .Revision = 6,
    .FeatureMap = 0x3,  // OnOff, Lighting
    .Attributes =
        {
            {.ID = kCurrentLevel},
            {.ID = kRemainingTime},
            {.ID = 0x0002},  // MinLevel
            {.ID = 0x0003},  // MaxLevel
            {.ID = kOptions, .Write = Privilege::kOperate},
            {.ID = kOnLevel, .Write = Privilege::kOperate},
            {.ID = kStartUpCurrentLevel, .Write = Privilege::kManage},
        },
    .Commands = {{.ID = 0x00}, {.ID = 0x01}, {.ID = 0x02}, {.ID = 0x03},
                 {.ID = 0x04}, {.ID = 0x05}, {.ID = 0x06}, {.ID = 0x07}},
};

// A required field that may be null: none for null; absent, of another type
// or above max: INVALID_COMMAND.
platform::Result<std::optional<std::uint64_t>> nullUint16(const tlv::Node& fields, std::uint8_t tag,
                                                          std::uint64_t max) {
  const tlv::Node* f = fields.Field(tag);
  if (f == nullptr) return platform::Fail(im::Err(im::Status::kInvalidCommand));
  if (f->Type == tlv::TypeNull) return std::optional<std::uint64_t>();
  if (f->Type != tlv::TypeUint || f->Element::Uint > max) return platform::Fail(im::Err(im::Status::kInvalidCommand));
  return std::optional<std::uint64_t>(f->Element::Uint);
}

// Tenths of a second, or none for 0.
std::chrono::nanoseconds tenths(const std::optional<std::uint64_t>& t) {
  return std::chrono::nanoseconds(t ? static_cast<std::int64_t>(*t) * kTenth : 0);
}

}  // namespace

std::uint8_t clampLevel(std::uint64_t level) { return static_cast<std::uint8_t>(std::clamp<std::uint64_t>(level, 1, 254)); }

void LevelControl::effects::mark(std::uint32_t attribute) { addOnce(marks, attribute); }

// sent_ starts equal to level_, so a first move to the initial level calls no OnChange.
LevelControl::LevelControl(std::shared_ptr<OnOff> on_off, std::uint8_t level)
    : on_off_(std::move(on_off)), level_(clampLevel(level)), sent_(level_) {}

LevelControl::~LevelControl() {
  std::lock_guard lock(mu_);
  cancelLocked();
}

std::shared_ptr<LevelControl> NewLevelControl(std::shared_ptr<OnOff> on_off, std::uint8_t level) {
  auto l = std::make_shared<LevelControl>(on_off, level);
  if (on_off) {
    // The cluster owns the OnOff, so a shared pointer held in this callback would form a cycle and
    // neither object would ever be freed.
    std::weak_ptr<LevelControl> w = l;
    on_off->couple([w](bool on) {
      if (auto self = w.lock()) self->onOffChanged(on);
    });
  }
  return l;
}

const dm::Info& LevelControl::Info() const { return kLevelControlInfo; }

void LevelControl::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

std::uint8_t LevelControl::Level() {
  std::lock_guard lock(mu_);
  return level_;
}

bool LevelControl::Moving() {
  std::lock_guard lock(mu_);
  return tr_.active;
}

std::optional<std::uint8_t> LevelControl::StartUp() {
  std::lock_guard lock(mu_);
  return start_up_;
}

platform::Result<void> LevelControl::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case kCurrentLevel:
      w.Uint(tag, level_);
      return {};
    case kRemainingTime:
      w.Uint(tag, remain_);
      return {};
    case 0x0002:
      w.Uint(tag, 1);
      return {};
    case 0x0003:
      w.Uint(tag, 254);
      return {};
    case kOptions:
      w.Uint(tag, options_);
      return {};
    case kOnLevel:
      nullableUint(w, tag, on_level_);
      return {};
    case kStartUpCurrentLevel:
      nullableUint(w, tag, start_up_);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

platform::Result<void> LevelControl::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  dm::Notifier n;
  switch (attribute) {
    case kOptions: {
      auto val = WriteUint(v, 3);
      if (!val) return platform::Fail(val.error());
      std::lock_guard lock(mu_);
      options_ = static_cast<std::uint8_t>(*val);
      n = notifier_;
      break;
    }
    case kOnLevel:
    case kStartUpCurrentLevel: {
      auto val = WriteNullableUint<std::uint8_t>(v, 254);
      if (!val) return platform::Fail(val.error());
      // A null value holds nothing and compares unequal to 0, so it passes and clears OnLevel.
      // StartUpCurrentLevel accepts 0.
      if (attribute == kOnLevel && *val == std::optional<std::uint8_t>(0)) {
        return platform::Fail(im::Err(im::Status::kConstraintError));
      }
      std::lock_guard lock(mu_);
      (attribute == kOnLevel ? on_level_ : start_up_) = *val;
      n = notifier_;
      break;
    }
    default:
      return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
  }
  // The lock guards ended with their case blocks, so the notifier runs without mu_.
  n.Changed({attribute});
  return {};
}

platform::Result<dm::Response> LevelControl::Invoke(const dm::Ctx&, std::uint32_t command, const tlv::Node& fields) {
  if (command > 0x07) return platform::Fail(im::Err(im::Status::kUnsupportedCommand));
  // The low two bits choose the action and the upper half adds the OnOff coupling: 0x06 is a step
  // with it, 0x02 the same step without.
  const std::uint32_t base = command & 0x03;
  const bool with_on_off = command >= kWithOnOff;

  Args a = NewArgs(fields);
  std::uint64_t level = 0, mode = 0, size = 0;
  std::optional<std::uint64_t> time_or_rate;
  platform::Result<std::optional<std::uint64_t>> nullable = std::optional<std::uint64_t>();
  // Every command's fields end in OptionsMask and OptionsOverride.
  std::uint8_t options = 0;
  switch (base) {
    case kMoveToLevel:
      level = a.Uint(0, 0xFF);
      nullable = nullUint16(fields, 1, 0xFFFF);  // TransitionTime
      options = 2;
      break;
    case kMove:
      mode = a.Uint(0, 0xFF);
      nullable = nullUint16(fields, 1, 0xFF);  // Rate
      options = 2;
      break;
    case kStep:
      mode = a.Uint(0, 0xFF);
      size = a.Uint(1, 0xFF);
      nullable = nullUint16(fields, 2, 0xFFFF);  // TransitionTime
      options = 3;
      break;
    case kStop:
      break;
  }
  // The two option fields follow the command's own: tags 3 and 4 for a step, 0 and 1 for a stop.
  const std::uint64_t mask = a.Uint(options, 0xFF);
  const std::uint64_t override = a.Uint(static_cast<std::uint8_t>(options + 1), 0xFF);
  if (!nullable) return platform::Fail(nullable.error());
  if (a.Err()) return platform::Fail(*a.Err());
  time_or_rate = *nullable;
  // A level of 255 fits the field's range and is refused here with its own status, while 0 passes
  // and becomes 1 in clampLevel.
  if (level > 254 || mode > 1) return platform::Fail(im::Err(im::Status::kConstraintError));
  // Also keeps the division by the rate below from dividing by zero.
  if (base == kMove && time_or_rate == std::optional<std::uint64_t>(0)) {
    return platform::Fail(im::Err(im::Status::kInvalidCommand));
  }
  if (base == kStep && size == 0) return platform::Fail(im::Err(im::Status::kInvalidCommand));

  effects e;
  {
    std::lock_guard lock(mu_);
    // The command still answers with success when it is ignored, and nothing has changed by then.
    if (!with_on_off && !executeIfOffLocked(static_cast<std::uint8_t>(mask), static_cast<std::uint8_t>(override))) {
      return dm::Response{};
    }
    e.notifier = notifier_;
    const bool up = mode == 0;
    switch (base) {
      case kMoveToLevel:
        // goToLocked replaces this with false when it lands on level 1 directly.
        if (with_on_off) e.turn = true;
        goToLocked(clampLevel(level), tenths(time_or_rate), with_on_off, e);
        break;
      case kMove: {
        const std::uint8_t target = up ? 254 : 1;
        if (up && with_on_off) e.turn = true;
        std::chrono::nanoseconds d{};
        // Time is distance over rate: from 54 up to 254 at 50 levels a second takes 4 s. A null
        // rate leaves d at zero, so the level jumps.
        if (time_or_rate) d = std::chrono::nanoseconds(std::abs(int(target) - int(level_)) * 1000000000LL /
                                                       static_cast<std::int64_t>(*time_or_rate));
        goToLocked(target, d, with_on_off, e);
        break;
      }
      case kStep: {
        std::uint8_t target;
        if (up) {
          target = static_cast<std::uint8_t>(std::min<std::uint64_t>(level_ + size, 254));
          if (with_on_off) e.turn = true;
        } else {
          // Signed arithmetic lets 5 minus 20 become -15 and then 1, where unsigned values would
          // wrap round to a huge number.
          target = static_cast<std::uint8_t>(std::max<std::int64_t>(std::int64_t(level_) - std::int64_t(size), 1));
        }
        goToLocked(target, tenths(time_or_rate), with_on_off, e);
        break;
      }
      case kStop:
        stopTransitionLocked(e);
        break;
    }
  }
  apply(e);
  return dm::Response{};
}

// A set mask bit makes the command's override bit decide, even against the stored option: mask 1
// with override 0 refuses although options_ has the bit. With the mask bit clear, options_
// decides.
bool LevelControl::executeIfOffLocked(std::uint8_t mask, std::uint8_t override) const {
  if (!on_off_ || on_off_->On()) return true;
  if ((mask & 0x01) != 0) return (override & 0x01) != 0;
  return (options_ & 0x01) != 0;
}

// Leaves gen alone: a late step is dropped because active is false, or, once a new transition
// runs, because goToLocked has raised gen.
void LevelControl::cancelLocked() {
  timer_.Stop();
  tr_.active = false;
}

void LevelControl::setRemainingZeroLocked(effects& e) {
  if (remain_ == 0) return;
  remain_ = 0;
  // Zero is marked only if a nonzero time was marked before. A 500 ms transition sets remain_ to 5
  // without marking it, so its end is silent too.
  if (reported_ != 0) {
    reported_ = 0;
    e.mark(kRemainingTime);
  }
}

void LevelControl::setLevelLocked(std::uint8_t level, effects& e) {
  if (level_ != level) e.mark(kCurrentLevel);
  level_ = level;
}

void LevelControl::sendLocked(effects& e) {
  // Compares with the level last given to or received from the device, so OnChange is not asked
  // for when the device already has this one.
  if (level_ == sent_) return;
  sent_ = level_;
  e.change = level_;
}

void LevelControl::stopTransitionLocked(effects& e) {
  const bool was = tr_.active;
  cancelLocked();
  setRemainingZeroLocked(e);
  if (was) {
    // Steps between the one-second reports change level_ without marking it, so the level where
    // the move halts has to be marked here.
    e.mark(kCurrentLevel);
    sendLocked(e);
  }
}

void LevelControl::goToLocked(std::uint8_t target, std::chrono::nanoseconds duration, bool with_on_off, effects& e) {
  cancelLocked();
  // Anything shorter than 100 ms is done at once. The second test also keeps steps above zero for
  // the division below.
  if (duration >= kMinStep && target != level_) {
    const auto now = clockOf(clock).Now();
    const std::int64_t steps = std::abs(int(target) - int(level_));
    // The new value is built before it is assigned, so gen continues from the previous transition.
    // From 100 to 200 in 2 s gives 20 ms a level, raised to a tick of 100 ms; 5 levels in 10 s
    // give a tick of 2 s.
    tr_ = transition{.active = true,
                     .with_on_off = with_on_off,
                     .gen = tr_.gen + 1,
                     .from = level_,
                     .to = target,
                     .start = now,
                     .last_report = now,
                     .total = duration,
                     .tick = std::max(duration / steps, kMinStep)};
    // Rounds up to tenths, so 250 ms becomes 3. The longest transition time is 0xFFFF tenths,
    // which still fits.
    const auto remain = static_cast<std::uint16_t>((duration.count() + kTenth - 1) / kTenth);
    if (remain != remain_) {
      const bool mark = (remain == 0 && reported_ != 0) ||
                        (duration >= 1s && std::abs(int(remain) - int(reported_)) > 10);
      remain_ = remain;
      if (mark) {
        reported_ = remain;
        e.mark(kRemainingTime);
      }
    }
    scheduleLocked();
    return;
  }
  setRemainingZeroLocked(e);
  setLevelLocked(target, e);
  sendLocked(e);
  // Overrides a true that Invoke put there, so a direct move to the lowest level reports off and
  // not on.
  if (with_on_off && target == 1) e.turn = false;
}

void LevelControl::scheduleLocked() {
  // Copied into the callback because tr_ may describe another transition by the time the step
  // runs.
  const std::uint64_t gen = tr_.gen;
  timer_ = clockOf(clock).AfterFunc(tr_.tick, bound(this, [gen](LevelControl& self) { self.fire(gen); }));
}

void LevelControl::fire(std::uint64_t gen) {
  effects e;
  {
    std::lock_guard lock(mu_);
    if (!tr_.active || tr_.gen != gen) return;  // a late step of a cancelled transition
    e.notifier = notifier_;
    timer_ = {};
    const auto now = clockOf(clock).Now();
    // Progress is measured from the start and not by counting steps, so late timers do not stretch
    // the transition.
    const std::chrono::nanoseconds elapsed = now - tr_.start;
    if (elapsed < tr_.total) {
      remain_ = static_cast<std::uint16_t>(((tr_.total - elapsed).count() + kTenth - 1) / kTenth);
      // From 100 to 200 over 2 s, 500 ms give 100 + 100 * 500 / 2000 = 125. The signed difference
      // makes the way down work too: 200 to 100 gives 175.
      level_ = static_cast<std::uint8_t>(tr_.from + (std::int64_t(tr_.to) - std::int64_t(tr_.from)) *
                                                        elapsed.count() / tr_.total.count());
      if (now - tr_.last_report >= 1s) {
        tr_.last_report = now;
        e.mark(kCurrentLevel);
        sendLocked(e);
      }
      scheduleLocked();
    } else {
      // Sets the exact target, whatever the last step had rounded to.
      level_ = tr_.to;
      e.mark(kCurrentLevel);
      sendLocked(e);
      setRemainingZeroLocked(e);
      tr_.active = false;
      if (tr_.with_on_off && tr_.to == 1) e.turn = false;
    }
  }
  apply(e);
}

// Must be called without mu_, which it takes itself and which the callbacks may need, for instance
// through Level.
void LevelControl::apply(const effects& e) {
  if (!e.marks.empty()) e.notifier.Changed(e.marks);
  // Tests whether a state is present, not its value, so a false is reported as well.
  if (e.turn) {
    std::shared_ptr<OnOff> on_off;
    {
      std::lock_guard lock(mu_);
      on_off = on_off_;
    }
    if (on_off) on_off->Report(*e.turn);
  }
  if (e.change && OnChange) OnChange(*e.change);
}

// Leaves e.turn empty, so the OnOff is not told about its own change.
void LevelControl::onOffChanged(bool on) {
  effects e;
  {
    std::lock_guard lock(mu_);
    e.notifier = notifier_;
    cancelLocked();
    setRemainingZeroLocked(e);
    if (on) {
      setLevelLocked(on_level_ ? clampLevel(*on_level_) : level_, e);
      // Without OnLevel the level stays, but steps of the cancelled transition may not have
      // reached the device yet, and this passes the current level on.
      sendLocked(e);
    } else if (on_level_) {
      // Dark at the lowest level, so the next On comes back at OnLevel.
      setLevelLocked(1, e);
    }
  }
  apply(e);
}

void LevelControl::Set(std::uint8_t level) {
  level = clampLevel(level);
  effects e;
  {
    std::lock_guard lock(mu_);
    // During a move level_ runs ahead of sent_. If 120 was sent and level_ is already 130, a
    // report of 120 is the echo and must not halt the move; any other level does.
    if (tr_.active && level == sent_) return;  // the device echoes what it was given
    e.notifier = notifier_;
    cancelLocked();
    setRemainingZeroLocked(e);
    setLevelLocked(level, e);
    // Assigned directly and not through sendLocked, since the device already shows this level and
    // needs no OnChange.
    sent_ = level;
  }
  apply(e);
}

}  // namespace tandrel::cluster
