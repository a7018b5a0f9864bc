#pragma once
// Timers: a start switch that a rule turns on to wait, and a done button the
// helper presses when the wait is over. A repeating timer starts its next
// wait at once; each wait is the duration plus a random part drawn anew.
//
// Thread-safety, lifetime and numbering as for every kind (kind.h, helper.h).
// Errors: "no timer 3" for a number outside the count, and the texts below;
// a setter whose change was made but not saved gives ErrNotSaved (core.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "internal/helper/kind.h"
#include "internal/helper/settings.h"
#include "tandrel/cluster/on_off.h"
#include "tandrel/cluster/sensors.h"

namespace brivanta::helper {

class TimerKind final : public Kind {
 public:
  explicit TimerKind(Core& core);

  [[nodiscard]] std::int64_t Duration(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetDuration(std::int64_t n, std::int64_t seconds);
  [[nodiscard]] std::int64_t Random(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetRandom(std::int64_t n, std::int64_t seconds);
  [[nodiscard]] bool Repeats(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetRepeat(std::int64_t n, bool repeat);
  [[nodiscard]] std::string Label(std::int64_t n);
  [[nodiscard]] platform::Result<void> SetLabel(std::int64_t n, const std::string& label);
  // Whole seconds to the deadline, rounded up; 0 when idle or past it.
  [[nodiscard]] std::int64_t Remaining(std::int64_t n, Time now);
  // Starts a wait unless one runs; "timer has no duration" without seconds.
  [[nodiscard]] platform::Result<void> StartTimer(std::int64_t n, Time now);
  // Stops a running wait; nothing when none runs. Errors: ErrNotSaved.
  [[nodiscard]] platform::Result<void> StopTimer(std::int64_t n);
  // The web page's cancel: "timer 2 isn't running" when idle.
  [[nodiscard]] platform::Result<void> Cancel(std::int64_t n);

  // Whole seconds from now to deadline, rounded up; 0 once it passed.
  [[nodiscard]] static std::int64_t SecondsLeft(Time deadline, Time now);

  [[nodiscard]] ManifestKind Manifest() const override;
  [[nodiscard]] platform::Result<void> Add(const AddFunc& add, Time start) override;
  // Stored running timers come back on; one whose number is gone is stopped.
  void StartLocked(Change& c, Time now) override;
  // Ends the waits whose deadline passed, or starts the next.
  void TickLocked(Change& c, Time now) override;
  // The running timers, soonest deadline first.
  void SnapshotLocked(Change& c, helper::Snapshot& s, Time now) override;
  [[nodiscard]] const tandrel::dm::Info& SettingsInfo() const override;
  [[nodiscard]] platform::Result<void> ReadSetting(std::int64_t n, std::uint32_t attribute, tandrel::tlv::Writer& w,
                                                   tandrel::tlv::Tag tag) override;
  [[nodiscard]] platform::Result<void> WriteSetting(std::int64_t n, std::uint32_t attribute,
                                                    const tandrel::dm::WriteValue& v) override;

 private:
  struct endpoints {
    std::shared_ptr<tandrel::cluster::OnOff> start;
    std::shared_ptr<tandrel::cluster::Switch> done;
    std::shared_ptr<settings> set;
    // Set only while the helper itself turns the switch off at the end of a
    // wait, so the switch's callback does not take it for a stop.
    std::atomic<bool> ending{false};
  };

  [[nodiscard]] bool known(std::int64_t n) const { return n >= 1 && n <= core_.Cfg().Timers; }
  // Stores one setting of timer n and reports its attribute; an unchanged
  // value is neither saved nor reported. Errors: ErrNotSaved.
  template <typename V>
  [[nodiscard]] platform::Result<void> setField(std::int64_t n, V helper::Timer::*field, const V& value, std::uint32_t attr);
  std::chrono::seconds waitLocked(const helper::Timer& t);
  void onSwitch(std::int64_t n, bool on);
  [[nodiscard]] bool counting(std::int64_t n);
  Action done(std::int64_t n);
  Action repeat(std::int64_t n, std::int64_t again);

  Core& core_;
  std::deque<endpoints> eps_;
};

}  // namespace brivanta::helper
