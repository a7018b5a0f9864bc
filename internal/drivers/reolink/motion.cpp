// Motion, wake and battery watch of the Reolink accessory: the camera's
// events (by mail, webhook or alarm subscription) become the motion sensor in
// Home and motion start and end for Secure Video, held for a while after the
// last one; a camera kept awake is listened to; a battery camera's charge is
// read every 12 hours.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "internal/drivers/reolink/accessory.h"

namespace brivanta::drivers::reolink {

namespace {

using namespace std::chrono_literals;

// Motion (or a doorbell press) shows for this long after the latest event.
constexpr platform::Clock::Duration kMotionHold = 30s;
// A "still" or "asleep" event cuts what is left to at most this.
constexpr platform::Clock::Duration kStillHold = 5s;
// Keep-awake waits between attempts: the first and after an answered one,
// doubled after each wait up to the longest.
constexpr platform::Clock::Duration kAwakeFirstWait = 10s;
constexpr platform::Clock::Duration kAwakeLongestWait = 300s;
// An alarm subscription ends after this long without a message.
constexpr platform::Clock::Duration kAlarmSilence = 60s;
// Battery watch: the reading interval, the retry after a failure, and the
// time one attempt may take.
constexpr platform::Clock::Duration kBatteryEvery = 12h;
constexpr platform::Clock::Duration kBatteryRetry = 300s;
constexpr platform::Clock::Duration kBatteryAttempt = 60s;

// A timer that runs the accessory's fn after d, unless the accessory is gone
// by then. Replacing the handle that holds it stops the one held before.
template <typename A>
platform::Clock::Timer afterDrop(platform::Clock& clock, std::weak_ptr<A> w, platform::Clock::Duration d,
                                 void (A::*fn)()) {
  return clock.AfterFunc(d, [w = std::move(w), fn] {
    if (auto a = w.lock()) (a.get()->*fn)();
  });
}

// The motion sensor's characteristics.
constexpr std::string_view kMotionDetected = "22";
constexpr std::string_view kStatusFault = "77";

}  // namespace

void Accessory::Push(const rl::Event& e) {
  if (!Rec) return;
  if (e.Motion || e.Doorbell) {
    moving(kMotionHold);
    return;
  }
  if (!e.Still && !e.Asleep) return;  // Awake alone changes nothing
  std::lock_guard lk(mmu_);
  const platform::Clock::Time soon = clock_.Now() + kStillHold;
  if (timer_ && !closed_ && soon < until_) {
    until_ = soon;
    timer_ = afterDrop(clock_, weak_from_this(), kStillHold, &Accessory::motionOff);
  }
}

void Accessory::moving(platform::Clock::Duration hold) {
  std::lock_guard order(amu_);
  {
    std::lock_guard lk(mmu_);
    if (closed_) return;
  }
  // Told on every event, also while motion shows, so the recorder's feed
  // keeps running.
  tellRec(true);
  {
    std::lock_guard lk(mmu_);
    if (closed_) return;  // Close ran while the recorder was told: no timer after it
    until_ = clock_.Now() + hold;
    timer_ = afterDrop(clock_, weak_from_this(), hold, &Accessory::motionOff);
  }
  motion_->Char(kMotionDetected)->SetValue(true);
}

void Accessory::motionOff() {
  std::lock_guard order(amu_);
  {
    std::lock_guard lk(mmu_);
    if (closed_) return;
    const platform::Clock::Duration left = until_ - clock_.Now();
    if (left > platform::Clock::Duration::zero()) {
      timer_ = afterDrop(clock_, weak_from_this(), left, &Accessory::motionOff);
      return;
    }
  }
  motion_->Char(kMotionDetected)->SetValue(false);
  tellRec(false);
}

void Accessory::tellRec(bool moving) {
  if (Rec) Rec->Motion(moving);
}

void Accessory::KeepAwake(const platform::Context& ctx) {
  if (!cam_.Awake || !Rec) return;
  platform::Clock::Duration wait = kAwakeFirstWait;
  std::string logged;  // the text last logged, so a repeated failure is logged once
  while (!ctx.Done()) {
    auto [answered, err] = alarms(ctx);
    if (ctx.Done()) return;
    if (answered) wait = kAwakeFirstWait;
    motion_->Char(kStatusFault)->SetValue(1);
    if (err.Text() != logged) {
      logf("reolink {}: kept awake for motion, but: {}; trying again", cam_.Name, err);
      logged = err.Text();
    }
    if (!clock_.Sleep(ctx, wait)) return;
    wait = std::min(wait * 2, kAwakeLongestWait);
  }
}

std::pair<bool, platform::Error> Accessory::alarms(const platform::Context& ctx) {
  auto dialed = dial_(ctx);
  if (!dialed) return {false, dialed.error()};
  // Shared with the closing task, which may outlive this call by a moment.
  std::shared_ptr<rl::Conn> c = std::move(*dialed);
  auto [attempt, over] = platform::WithCancel(ctx);
  // The subscription blocks in reads no context reaches: closing the
  // transport when the caller's context ends (or the attempt is over) ends it.
  const bool closer = tasks_.Go(
      "reolink alarms " + cam_.Name,
      [attempt, c] {
        attempt.Wait();
        (void)c->Close();
      },
      /*cancel=*/over);
  if (!closer) {
    (void)c->Close();
    over();
    return {false, platform::Error("reolink: the camera is closed")};
  }
  bool answered = false;
  auto r = c->Alarms(kAlarmSilence, [&](const rl::Event& e) {
    if (e.Awake && !answered) {
      answered = true;
      motion_->Char(kStatusFault)->SetValue(0);
      logf("reolink {}: kept awake, listening for motion", cam_.Name);
    }
    Push(e);
  });
  over();
  if (r) return {answered, platform::Error("reolink: the camera's alarms ended")};
  return {answered, r.error()};
}

void Accessory::WatchBattery(const platform::Context& ctx) {
  if (!bat_) return;
  platform::Clock::Duration wait{};
  std::string logged;  // the text last logged since the last success
  for (;;) {
    if (!clock_.Sleep(ctx, wait)) return;
    if (auto age = batteryAge(); age && *age < kBatteryEvery) {
      wait = kBatteryEvery - *age;  // a picture or a session read it meanwhile
      continue;
    }
    // The attempt's limit is on the accessory's clock, as its waits are.
    auto [attempt, cancel, limit] = platform::WithLimit(clock_, ctx, kBatteryAttempt);
    auto r = session(attempt, [this](rl::Conn& c) { return battery(c); });
    cancel();
    if (ctx.Done()) return;
    if (r) {
      wait = kBatteryEvery;
      logged.clear();
      continue;
    }
    if (r.error().Text() != logged) {
      logf("reolink {}: battery not read: {}; trying again", cam_.Name, r.error());
      logged = r.error().Text();
    }
    wait = kBatteryRetry;
  }
}

}  // namespace brivanta::drivers::reolink
