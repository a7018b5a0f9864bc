/*
 * Runs the valve's state machine and its open-duration countdown. Commands, timer actions and
 * Report change the state under mu_ and collect the resulting reports, events and owner calls in
 * an effects, which apply delivers once the lock is released. The countdown is measured against
 * deadline_: armLocked sets a timer for the next whole second left, and fire updates the remaining
 * time and arms again or starts closing. gen_ tells a current timer action from one that was
 * stopped or replaced.
 */
#include "tandrel/cluster/valve.h"

#include <algorithm>

#include "tandrel/cluster/args.h"
#include "tandrel/cluster/marks.h"
#include "tandrel/im/status.h"

namespace tandrel::cluster {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kOpenDuration = 0x0000, kDefaultOpenDuration = 0x0001, kRemainingDuration = 0x0003,
                        kCurrentState = 0x0004, kTargetState = 0x0005, kValveFault = 0x0009;
constexpr std::uint32_t kValveStateChanged = 0x00, kValveFaultEvent = 0x01;
constexpr std::uint8_t kFaultStatus = 0x02;  // the valve reports a fault

const dm::Info kValveInfo = {
    .ID = ValveControl::kID,
    .Revision = 1,
    .Attributes =
        {
            {.ID = kOpenDuration},
            {.ID = kDefaultOpenDuration, .Write = dm::Privilege::kOperate},
            {.ID = kRemainingDuration},
            {.ID = kCurrentState},
            {.ID = kTargetState},
            {.ID = kValveFault},
        },
    .Commands = {{.ID = 0x00}, {.ID = 0x01}},  // Open, Close
    .Events = {{.ID = kValveStateChanged}, {.ID = kValveFaultEvent}},
};


dm::Encoder field0(std::uint64_t v) {
  return Struct([v](tlv::Writer& w) { w.Uint(tlv::Context(0), v); });
}

}  // namespace

std::shared_ptr<ValveControl> NewValveControl() { return std::make_shared<ValveControl>(); }

ValveControl::~ValveControl() {
  std::lock_guard lock(mu_);
  stopTimerLocked();
}

const dm::Info& ValveControl::Info() const { return kValveInfo; }

void ValveControl::Bind(dm::Notifier n) {
  std::lock_guard lock(mu_);
  notifier_ = n;
}

void ValveControl::effects::mark(std::uint32_t attribute) { addOnce(marks, attribute); }

std::pair<std::optional<ValveState>, std::optional<ValveState>> ValveControl::State() {
  std::lock_guard lock(mu_);
  return {current_, target_};
}

std::optional<std::uint32_t> ValveControl::DefaultOpenDuration() {
  std::lock_guard lock(mu_);
  return def_dur_;
}

std::optional<std::uint32_t> ValveControl::Remaining() {
  std::lock_guard lock(mu_);
  return remain_;
}

platform::Result<void> ValveControl::Read(const dm::Ctx&, std::uint32_t attribute, tlv::Writer& w, tlv::Tag tag) {
  std::lock_guard lock(mu_);
  switch (attribute) {
    case kOpenDuration:
      nullableUint(w, tag, open_dur_);
      return {};
    case kDefaultOpenDuration:
      nullableUint(w, tag, def_dur_);
      return {};
    case kRemainingDuration:
      nullableUint(w, tag, remain_);
      return {};
    case kCurrentState:
      nullableUint(w, tag, current_);
      return {};
    case kTargetState:
      nullableUint(w, tag, target_);
      return {};
    case kValveFault:
      w.Uint(tag, fault_);
      return {};
  }
  return platform::Fail(im::Err(im::Status::kUnsupportedAttribute));
}

platform::Result<void> ValveControl::Write(const dm::Ctx&, std::uint32_t attribute, const dm::WriteValue& v) {
  if (attribute != kDefaultOpenDuration) return platform::Fail(im::Err(im::Status::kUnsupportedWrite));
  auto val = WriteNullableUint<std::uint32_t>(v, 0xFFFFFFFF);
  if (!val) return platform::Fail(val.error());
  // Null passes, since an empty optional does not equal one holding 0; it means no default, so the
  // valve stays open until closed.
  if (*val == std::optional<std::uint32_t>(0)) return platform::Fail(im::Err(im::Status::kConstraintError));
  const seconds value = *val;
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    if (def_dur_ == value) return {};
    def_dur_ = value;
    n = notifier_;
  }
  n.Changed({kDefaultOpenDuration});
  if (OnDefault) OnDefault(value);
  return {};
}

void ValveControl::SetDefaultOpenDuration(std::uint32_t secs) {
  // Here 0 stands for null, whereas a controller's Write refuses 0.
  const seconds value = secs == 0 ? seconds() : seconds(secs);
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    if (def_dur_ == value) return;
    def_dur_ = value;
    n = notifier_;
  }
  n.Changed({kDefaultOpenDuration});
}

platform::Result<dm::Response> ValveControl::Invoke(const dm::Ctx&, std::uint32_t command, const tlv::Node& fields) {
  if (command == 0x01) {  // Close
    effects e;
    {
      std::lock_guard lock(mu_);
      // Checked before anything is touched, so a refused command leaves the target and a running
      // countdown as they were.
      if (fault_ != 0) return platform::Fail(dm::Failure(kFaultStatus));
      e.notifier = notifier_;
      closeLocked(e);
    }
    apply(e);
    return dm::Response{};
  }
  if (command != 0x00) return platform::Fail(im::Err(im::Status::kUnsupportedCommand));

  auto dur = optNullUint32(fields, 0);  // OpenDuration
  if (!dur) return platform::Fail(dur.error());
  auto level = fields.Uint(1, 0xFF);  // TargetLevel, ignored beyond its checks
  if (!level) return platform::Fail(im::Err(im::Status::kInvalidCommand));
  if (dur->value == std::optional<std::uint32_t>(0) || *level == std::optional<std::uint64_t>(0)) {
    return platform::Fail(im::Err(im::Status::kConstraintError));
  }

  effects e;
  {
    std::lock_guard lock(mu_);
    if (fault_ != 0) return platform::Fail(dm::Failure(kFaultStatus));
    e.notifier = notifier_;
    // An absent field and a null one differ: with a default of 60, leaving the field out opens for
    // 60 seconds, while an explicit null opens until closed.
    const seconds duration = dur->present ? dur->value : def_dur_;
    setTargetLocked(kValveOpen, e);
    setCurrentLocked(kValveTransitioning, e);
    if (open_dur_ != duration) {
      open_dur_ = duration;
      e.mark(kOpenDuration);
    }
    // Ends an earlier countdown before deadline_ is replaced, so its action cannot act on the new
    // one.
    stopTimerLocked();
    if (duration) {
      deadline_ = clockOf(clock).Now() + std::chrono::seconds(*duration);
      setRemainLocked(duration, e);
      armLocked();
    } else {
      setRemainLocked(std::nullopt, e);
    }
    // Set even when no attribute changed, so a repeated Open still reaches OnOpen with its
    // duration.
    e.open = true;
    e.open_for = duration;
  }
  apply(e);
  return dm::Response{};
}

void ValveControl::setTargetLocked(ValveState s, effects& e) {
  if (target_ == s) return;
  target_ = s;
  e.mark(kTargetState);
}

void ValveControl::setCurrentLocked(ValveState s, effects& e) {
  if (current_ == s) return;
  current_ = s;
  e.mark(kCurrentState);
  e.announce.push_back(s);
}

// Shared by the Close command and the end of the countdown. The state stays Transitioning until
// the owner calls Report.
void ValveControl::closeLocked(effects& e) {
  stopCountdownLocked(e);
  setTargetLocked(kValveClosed, e);
  setCurrentLocked(kValveTransitioning, e);
  e.close = true;
}

void ValveControl::stopCountdownLocked(effects& e) {
  stopTimerLocked();
  if (open_dur_) {
    open_dur_.reset();
    e.mark(kOpenDuration);
  }
  setRemainLocked(std::nullopt, e);
}

// Stop alone is not enough: an action that has already begun may be waiting for mu_. Raising gen_
// makes it return in fire without effect.
void ValveControl::stopTimerLocked() {
  timer_.Stop();
  ++gen_;
}

// Going from 60 to 59 is stored silently, so reads are current without a report every second; 30
// to 60, null to 60 and any change to null are marked.
void ValveControl::setRemainLocked(seconds v, effects& e) {
  if (remain_ == v) return;
  const seconds old = remain_;
  remain_ = v;
  // A countdown going down is reported only when it reaches 0.
  if (old && v && *v > 0 && *v <= *old) return;
  e.mark(kRemainingDuration);
}

// Aims at the next whole second before the deadline, so late timers do not add up: with 2.3 s left
// it waits 0.3 s, then with 2 s left a full second. If the deadline has already passed, the 1 ms
// floor keeps the delay positive.
void ValveControl::armLocked() {
  const std::chrono::nanoseconds r = deadline_ - clockOf(clock).Now();
  const std::chrono::nanoseconds part = r % 1s;
  std::chrono::nanoseconds delay = part > 0ns ? part : std::min<std::chrono::nanoseconds>(r, 1s);
  delay = std::max<std::chrono::nanoseconds>(delay, 1ms);
  const std::uint64_t gen = gen_;
  timer_ = clockOf(clock).AfterFunc(delay, bound(this, [gen](ValveControl& self) { self.fire(gen); }));
}

void ValveControl::fire(std::uint64_t gen) {
  effects e;
  {
    std::lock_guard lock(mu_);
    if (gen != gen_ || !remain_) return;  // stopped or replaced meanwhile
    e.notifier = notifier_;
    timer_ = {};
    const std::chrono::nanoseconds r = deadline_ - clockOf(clock).Now();
    if (r > 0ns) {
      // Rounds up, so 1.2 s left reads as 2 and 0 appears only once the deadline is reached.
      setRemainLocked(static_cast<std::uint32_t>((r + 1s - 1ns) / 1s), e);
      armLocked();
    } else {
      setRemainLocked(0, e);
      closeLocked(e);
    }
  }
  apply(e);
}

// The target is cleared even when the reported state is the current one. Reporting Open leaves the
// countdown alone; it has been running since the command, not since the valve actually opened.
void ValveControl::Report(ValveState state) {
  effects e;
  {
    std::lock_guard lock(mu_);
    e.notifier = notifier_;
    setCurrentLocked(state, e);
    if (target_) {
      target_.reset();
      e.mark(kTargetState);
    }
    if (state == kValveClosed) stopCountdownLocked(e);
  }
  apply(e);
}

// A fault blocks only the Open and Close commands: a countdown already running continues and still
// closes the valve at its end.
void ValveControl::SetFault(std::uint8_t bitmap) {
  dm::Notifier n;
  {
    std::lock_guard lock(mu_);
    if (fault_ == bitmap) return;
    fault_ = bitmap;
    n = notifier_;
  }
  n.Changed({kValveFault});
  n.Emit(kValveFaultEvent, dm::kInfoPriority, 0, field0(bitmap));
}

// Call without mu_ held: an owner may call Report from OnOpen or OnClose, which locks it again.
// Attribute reports go first, then events, then the owner's callbacks.
void ValveControl::apply(const effects& e) {
  if (!e.marks.empty()) e.notifier.Changed(e.marks);
  for (ValveState s : e.announce) e.notifier.Emit(kValveStateChanged, dm::kInfoPriority, 0, field0(s));
  if (e.open && OnOpen) OnOpen(e.open_for);
  if (e.close && OnClose) OnClose();
}

}  // namespace tandrel::cluster
