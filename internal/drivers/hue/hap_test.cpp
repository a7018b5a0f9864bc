#include "internal/drivers/hue/hap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>

#include "pellow/hap/status.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::hue {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using platform::Result;
using platform::testing::FakeClock;
using HapWall = platform::Clock::WallTime;

// The ":started2025" and ":ran" settings count seconds from here, while ":started" counts from
// 1970. Subtract this value before comparing the two kinds.
constexpr std::int64_t kHapEpoch = 1735689600;  // 2025-01-01 00:00:00 UTC
// The device's key: the bridge id and the fade's name. It is also the prefix of each setting the
// device keeps, so get and put below take just the suffix.
constexpr const char* kHapKey = "hue:001788FFFE000001:fade:Evening";
constexpr const char* kDriftUUID = "E80FE5C8-8D7B-4DF1-AC66-85A42402E600";
constexpr const char* kStartedUUID = "E80FE5C8-8D7B-4DF1-AC66-85A42402E601";
constexpr const char* kLengthUUID = "E80FE5C8-8D7B-4DF1-AC66-85A42402E602";

// A time on one fixed day, 15 January 2026. The rig sets the device's location to UTC, so these
// are also the local times of the fades' schedule.
HapWall hapAt(int h, int m, int s = 0) {
  return std::chrono::sys_days{std::chrono::year(2026) / 1 / 15} + std::chrono::hours(h) + std::chrono::minutes(m) +
         std::chrono::seconds(s);
}

// Whole seconds since 1970, rounded down, as the store keeps them.
std::int64_t hapUnix(HapWall t) { return std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count(); }

// The bridge's numbering with a settings store that can be made to fail.
class hapIDs final : public bridge::IDs {
 public:
  // Numbers start at 2 and go up by one for each new key; a known key gets its old number again.
  // With "hue:other" already holding 2, the next key gets 3.
  Result<std::uint64_t> AID(std::string_view key) override {
    std::lock_guard lk(mu);
    auto [it, _] = aids.try_emplace(std::string(key), aids.size() + 2);
    return it->second;
  }
  Result<std::uint64_t> Block(std::string_view key, std::string_view name) override {
    std::lock_guard lk(mu);
    auto& m = blocks[std::string(key)];
    // The size is taken before the insertion, so the first name under a key gets 3. The accessory
    // test expects the switch's service id to be 16 times that, 48.
    auto [it, _] = m.try_emplace(std::string(name), m.size() + 3);
    return it->second;
  }
  std::int64_t Setting(std::string_view key, std::int64_t def) override {
    std::lock_guard lk(mu);
    auto it = settings.find(std::string(key));
    return it != settings.end() ? it->second : def;
  }
  // A failing save leaves both the value and the count as they were.
  Result<void> SetSetting(std::string_view key, std::int64_t v) override {
    std::lock_guard lk(mu);
    if (failSet) return platform::Fail("bridge: disk full");
    settings[std::string(key)] = v;
    ++saves;
    return {};
  }
  // Stores the whole batch under one lock and counts it as one save, which is what lets a test
  // tell a batch from separate writes.
  Result<void> SetSettings(std::span<const Value> values) override {
    std::lock_guard lk(mu);
    if (failSet) return platform::Fail("bridge: disk full");
    for (const Value& e : values) settings[std::string(e.key)] = e.v;
    ++saves;
    return {};
  }
  int saveCount() {
    std::lock_guard lk(mu);
    return saves;
  }
  // Gives -1 for a setting that was never written, so that it differs from a stored 0, the mark of
  // a cleared start.
  std::int64_t get(const std::string& suffix) {
    std::lock_guard lk(mu);
    auto it = settings.find(kHapKey + suffix);
    return it != settings.end() ? it->second : -1;
  }
  // Plants a setting without counting a save and without regard to failSet.
  void put(const std::string& suffix, std::int64_t v) {
    std::lock_guard lk(mu);
    settings[kHapKey + suffix] = v;
  }

  std::mutex mu;
  std::map<std::string, std::uint64_t> aids;
  std::map<std::string, std::map<std::string, std::uint64_t>> blocks;
  std::map<std::string, std::int64_t> settings;
  // While true, both ways of saving fail with "disk full"; reading goes on as before.
  bool failSet = false;
  int saves = 0;  // of the settings file
};

// A run function that records its calls and runs until its context ends or
// the test ends it.
class hapRun {
 public:
  // What one run was given. The wander is its strength at the moment the run began, or -1 when no
  // function was passed.
  struct Call {
    std::chrono::nanoseconds elapsed;
    bool resumed;
    double wander;
  };

  // The function points back to this object, which therefore must outlive the device that calls
  // it.
  RunFunc fn() {
    return [this](const Context& ctx, std::chrono::nanoseconds elapsed, bool resumed,
                  std::function<double()> wander) -> Result<void> {
      // The callback takes the lock before it notifies. Without that, a context ending between the
      // check of the condition and the wait could go unnoticed, and the run would sleep on.
      const auto id = ctx.OnDone([this] {
        std::lock_guard lk(mu_);
        cv_.notify_all();
      });
      std::function<Result<void>()> ending;
      {
        std::unique_lock lk(mu_);
        calls_.push_back({elapsed, resumed, wander ? wander() : -1});
        wanders_.push_back(std::move(wander));
        cv_.notify_all();
        // An ending set before the run began is already there at the first check, so such a run
        // ends at once.
        cv_.wait(lk, [&] { return ending_ || ctx.Done(); });
        // Takes the ending out, so that it ends one run and the next one waits for its own.
        ending = std::exchange(ending_, nullptr);
      }
      ctx.StopCallback(id);
      // Called outside the lock, as the ending may throw. If an ending was set and the context is
      // over too, the ending wins.
      if (ending) return ending();
      return platform::Fail(*ctx.Err());
    };
  }
  // Waits until n runs have begun.
  bool waitCalls(std::size_t n) {
    // The limit is real time, not the fake clock's; false means that the run never came.
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return calls_.size() >= n; });
  }
  // Ends the running run with what f gives (or throws).
  void end(std::function<Result<void>()> f) {
    std::lock_guard lk(mu_);
    ending_ = std::move(f);
    cv_.notify_all();
  }
  std::vector<Call> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // The live wander strength the n-th run was given.
  double wanderOf(std::size_t n) {
    std::lock_guard lk(mu_);
    // Asks the function again instead of using the recorded number, so a drift set during the run
    // shows. A run that got no function, or an n out of range, throws.
    return wanders_.at(n)();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::vector<std::function<double()>> wanders_;
  std::function<Result<void>()> ending_;
};

// Polls a condition another task makes true (at most 10 s).
template <class F>
bool hapEventually(F f) {
  // Sleeps in real time, because the work waited for is done by another thread and not by the fake
  // clock.
  for (int i = 0; i < 10000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One last look, for a change made during the final sleep.
  return f();
}

// One hour in steps of a minute, with no colour, so the device has no drift characteristic.
Fade plainFade() {
  Fade f;
  f.Name = "Evening";
  f.Light = "Desk";
  f.Fade = 1h;
  f.Step = 60s;
  return f;
}

// The two colour temperatures make the fade coloured; the wander of 0.05 shows as a drift of 50 %.
Fade colouredFade() {
  Fade f = plainFade();
  f.StartKelvin = 2700;
  f.EndKelvin = 2200;
  f.Wander = 0.05;
  return f;
}

// One switch on a fake clock, with its store, log and run function; torn down
// in the order the device needs.
struct hapRig {
  // The wall time is the clock's start, 17:00 unless the test says otherwise. The device is made
  // but not run, so a test can first fill the store.
  explicit hapRig(const Fade& fade, HapWall wall = hapAt(17, 0)) : clock(wall) {
    auto d = NewDevice("001788FFFE000001", ids, run.fn(), log.Func(), fade, &clock);
    EXPECT_TRUE(d) << d.error().Text();
    // Leaves dev and stop empty after a failure, which is why the destructor tests stop.
    if (!d) return;
    dev = *d;
    auto utc = platform::LoadLocation("UTC");
    EXPECT_TRUE(utc) << utc.error().Text();
    if (utc) dev->Loc = *utc;
    // Counts the follow-ups and answers as the test has set it. It is called from the device's own
    // task, hence the lock.
    dev->Confirm = [this](const Context&) -> Result<bool> {
      std::lock_guard lk(mu);
      ++confirms;
      if (confirmErr) return platform::Fail(*confirmErr);
      return confirmSent;
    };
    std::tie(ctx, stop) = platform::WithCancel(Context::Background());
  }
  ~hapRig() {
    // The context ends before the last reference goes, so a run still waiting in hapRun is
    // released. The members the device uses are destroyed after this.
    if (stop) stop();
    dev.reset();
  }

  // Service 1 is the switch; service 0 holds the accessory's information.
  std::shared_ptr<pellow::hap::Characteristic> ch(const std::string& type) const {
    return dev->Accessory->Services.at(1)->Char(type);
  }
  // Writes the way Home does, through the characteristic's handler, and so returns what Home would
  // be told.
  Result<void> write(const std::string& type, const pellow::hap::Value& v) const { return ch(type)->OnWrite(v); }
  pellow::hap::Value value(const std::string& type) const { return ch(type)->Value(); }
  int confirmCount() {
    std::lock_guard lk(mu);
    return confirms;
  }

  FakeClock clock;
  hapIDs ids;
  platform::testing::LogLines log;
  hapRun run;
  std::mutex mu;
  int confirms = 0;
  bool confirmSent = true;
  std::optional<platform::Error> confirmErr;
  Context ctx = Context::Background();
  platform::CancelFunc stop;
  std::shared_ptr<Device> dev;
};

// Checks the whole accessory as Home would list it, once for each way of finding the first drift
// value: the stored percentage, or else the configured wander.
TEST(HueFadeSwitch, AccessoryAndItsCustomCharacteristics) {
  struct Case {
    const char* name;
    bool coloured;
    double wander;
    std::optional<std::int64_t> kept;  // ":drift" already stored
    std::int64_t drift;                // -1: no Drift characteristic
  };
  // A drift percentage is the wander times 1000, rounded: 0.0249 gives 24.9 and so 25. A stored
  // value is first brought into 0 to 100, so 150 counts as 100 and -3 as 0.
  const Case cases[] = {
      {"not coloured: no drift", false, 0, std::nullopt, -1},
      {"default from wander 0.05", true, 0.05, std::nullopt, 50},
      {"default from wander 0.0249, rounded", true, 0.0249, std::nullopt, 25},
      {"no wander", true, 0, std::nullopt, 0},
      {"stored percentage wins", true, 0.05, 70, 70},
      {"stored above 100 is clamped", true, 0.05, 150, 100},
      {"stored below 0 is clamped", true, 0.05, -3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fade f = c.coloured ? colouredFade() : plainFade();
    f.Wander = c.wander;
    f.LeadIn = 10min;
    f.Hold = 30s + 700ms;
    FakeClock clock;
    hapIDs ids;
    // Takes number 2 for another accessory, so that this one's 3 must come from the store and
    // isn't a fixed number.
    ids.aids["hue:other"] = 2;
    if (c.kept) ids.put(":drift", *c.kept);
    auto d = NewDevice("001788FFFE000001", ids, nullptr, nullptr, f, &clock);
    ASSERT_TRUE(d) << d.error().Text();
    const auto& acc = *(*d)->Accessory;
    EXPECT_EQ((*d)->key(), kHapKey);
    EXPECT_EQ(acc.AID, 3u);
    ASSERT_EQ(acc.Services.size(), 2u);

    const auto& info = *acc.Services[0];
    EXPECT_EQ(info.Type, "3E");
    EXPECT_EQ(info.IID, 1u);
    ASSERT_EQ(info.Chars.size(), 6u);
    // The information service has id 1, and its characteristics follow it without a gap: 2 to 7.
    for (std::size_t i = 0; i < info.Chars.size(); ++i) EXPECT_EQ(info.Chars[i]->IID, 2 + i);
    EXPECT_EQ(info.Char("20")->Value(), pellow::hap::Value(std::string("Brivanta")));
    EXPECT_EQ(info.Char("21")->Value(), pellow::hap::Value(std::string("Hue Fade")));
    EXPECT_EQ(info.Char("23")->Value(), pellow::hap::Value(std::string("Evening")));
    EXPECT_EQ(info.Char("30")->Value(), pellow::hap::Value(std::string(kHapKey)));
    EXPECT_EQ(info.Char("52")->Value(), pellow::hap::Value(std::string("1.0")));

    const auto& sw = *acc.Services[1];
    EXPECT_EQ(sw.Type, "49");
    EXPECT_TRUE(sw.Primary);
    EXPECT_EQ(sw.IID, 3u * 16) << "the block the IDs provider gave, times 16";
    std::vector<std::string> types;
    for (std::size_t i = 0; i < sw.Chars.size(); ++i) {
      types.push_back(sw.Chars[i]->Type);
      EXPECT_EQ(sw.Chars[i]->IID, sw.IID + 1 + i);
    }
    // The order matters, since the ids are given by position: the drift, when there is one, stands
    // third and moves the two after it up by one.
    std::vector<std::string> want = {"23", "25", kStartedUUID, kLengthUUID};
    if (c.drift >= 0) want.insert(want.begin() + 2, kDriftUUID);
    EXPECT_EQ(types, want);
    EXPECT_EQ(sw.Char("23")->Value(), pellow::hap::Value(std::string("Evening")));
    EXPECT_EQ(sw.Char("25")->Value(), pellow::hap::Value(false));

    if (c.drift >= 0) {
      auto drift = sw.Char(kDriftUUID);
      EXPECT_EQ(drift->Format, "uint8");
      EXPECT_EQ(drift->Unit, "percentage");
      EXPECT_EQ(drift->Min, 0);
      EXPECT_EQ(drift->Max, 100);
      EXPECT_EQ(drift->Step, 1);
      EXPECT_EQ(drift->Perms, (std::vector<std::string>{"pr", "pw", "ev"}));
      EXPECT_EQ(drift->Value(), pellow::hap::Value(c.drift));
      // The strength the engine gets is the percentage divided by 1000, so a drift of 100 is a
      // wander of 0.1.
      EXPECT_DOUBLE_EQ((*d)->wander(), static_cast<double>(c.drift) / 1000);
    }
    auto started = sw.Char(kStartedUUID);
    EXPECT_EQ(started->Format, "uint32");
    EXPECT_EQ(started->Perms, (std::vector<std::string>{"pr", "ev"}));
    EXPECT_EQ(started->Value(), pellow::hap::Value(std::int64_t{0}));
    auto length = sw.Char(kLengthUUID);
    EXPECT_EQ(length->Format, "uint32");
    EXPECT_EQ(length->Unit, "seconds");
    EXPECT_EQ(length->Perms, (std::vector<std::string>{"pr"}));
    // Lead-in 600 s, fade 3600 s and hold 30.7 s, of which 30 count: 4230.
    EXPECT_EQ(length->Value(), pellow::hap::Value(std::int64_t{600 + 3600 + 30})) << "fractions of a second dropped";
  }
}

// Without a lasting accessory number Home couldn't recognise the switch again, so NewDevice passes
// the store's error on and makes no device.
TEST(HueFadeSwitch, NumbersThatCannotBeSavedFailTheDevice) {
  class failingIDs final : public bridge::IDs {
   public:
    Result<std::uint64_t> AID(std::string_view) override { return platform::Fail("bridge: disk full"); }
    Result<std::uint64_t> Block(std::string_view, std::string_view) override { return 1; }
    std::int64_t Setting(std::string_view, std::int64_t def) override { return def; }
    Result<void> SetSetting(std::string_view, std::int64_t) override { return {}; }
  } ids;
  FakeClock clock;
  auto d = NewDevice("001788FFFE000001", ids, nullptr, nullptr, plainFade(), &clock);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "bridge: disk full");
}

// Before Run there is no context for a run to live in. Both on and off are refused with busy, and
// nothing is started.
TEST(HueFadeSwitch, WritesBeforeRunAreBusy) {
  hapRig rig(plainFade());
  for (bool on : {true, false}) {
    auto r = rig.write("25", on);
    ASSERT_FALSE(r);
    EXPECT_EQ(pellow::hap::toStatus(r.error()).Code, pellow::hap::kBusy);
  }
  EXPECT_TRUE(rig.run.calls().empty());
}

// Once Run was called the context keeps the device alive, not the caller's pointer. The
// characteristic outlives them both and has to answer after the device is gone.
TEST(HueFadeSwitch, LivesAsLongAsItsContext) {
  hapRig rig(plainFade());
  rig.dev->Run(rig.ctx);
  auto on = rig.ch("25");
  rig.dev.reset();  // the start-up keeps only the accessory
  ASSERT_TRUE(on->OnWrite(true));
  ASSERT_TRUE(rig.run.waitCalls(1));
  rig.stop();  // the program stops: the device goes, its run with it
  auto r = on->OnWrite(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(pellow::hap::toStatus(r.error()).Code, pellow::hap::kBusy);
  EXPECT_EQ(rig.ids.get(":started"), hapUnix(hapAt(17, 0))) << "kept for the next start-up";
  EXPECT_EQ(rig.log.Line("hue Evening: fade"), "");
}

// Follows one run from Home's on to the follow-up after Home's off, with values, settings and log
// lines checked at each step.
TEST(HueFadeSwitch, HomeSwitchesOnAndOff) {
  Fade f = colouredFade();
  f.LeadIn = 5min;
  hapRig rig(f);
  rig.dev->Run(rig.ctx);

  ASSERT_TRUE(rig.write("25", true));
  ASSERT_TRUE(rig.run.waitCalls(1));
  auto call = rig.run.calls()[0];
  // Elapsed time counts from the end of the lead-in, so 0 is where the fade proper begins and a
  // 5-minute lead-in starts at -5 minutes.
  EXPECT_EQ(call.elapsed, -5min) << "a run Home starts begins at the lead-in";
  EXPECT_FALSE(call.resumed);
  EXPECT_DOUBLE_EQ(call.wander, 0.05);
  EXPECT_TRUE(rig.log.Has("hue Evening: switched on in Home; starting the fade"));
  EXPECT_EQ(rig.value("25"), pellow::hap::Value(true));
  const std::int64_t now = hapUnix(hapAt(17, 0));
  EXPECT_EQ(rig.value(kStartedUUID), pellow::hap::Value(now));
  EXPECT_EQ(rig.ids.get(":started"), now);
  // The start is kept twice, in seconds since 1970 and since 2025. The newer count has room left
  // after 2038.
  EXPECT_EQ(rig.ids.get(":started2025"), now - kHapEpoch);
  EXPECT_EQ(rig.ids.get(":ran"), now - kHapEpoch);

  // On again during the run: nothing.
  ASSERT_TRUE(rig.write("25", true));
  // The drift Home sets reaches the running fade.
  ASSERT_TRUE(rig.write(kDriftUUID, std::int64_t{30}));
  // 30 % is 0.03. The run asks through the function it was given at its start, so no restart is
  // needed.
  EXPECT_DOUBLE_EQ(rig.run.wanderOf(0), 0.03);

  rig.clock.Advance(2min);
  ASSERT_TRUE(rig.write("25", false));
  EXPECT_TRUE(rig.log.Has("hue Evening: switched off in Home; stopping the fade"));
  EXPECT_EQ(rig.value(kStartedUUID), pellow::hap::Value(std::int64_t{0}));
  EXPECT_EQ(rig.ids.get(":started"), 0);
  EXPECT_EQ(rig.ids.get(":started2025"), 0);
  // The off is answered before the run has ended in its own task, so the end time, 17:02, has to
  // be waited for.
  ASSERT_TRUE(hapEventually([&] {
    return rig.ids.get(":ran") == hapUnix(hapAt(17, 2)) - kHapEpoch && rig.value("25") == pellow::hap::Value(false);
  })) << "the run's end is noted and the switch is off";
  EXPECT_EQ(rig.run.calls().size(), 1u);

  // The follow-up comes 20 s after Home's off.
  ASSERT_TRUE(rig.clock.WaitForTimers(1));
  // Stops one second short of the follow-up, to show that it doesn't come early.
  rig.clock.Advance(19s);
  EXPECT_EQ(rig.confirmCount(), 0);
  rig.clock.Advance(1s);
  ASSERT_TRUE(rig.log.WaitFor("hue Evening: sent the room-wide off after Home's"));
  EXPECT_EQ(rig.confirmCount(), 1);
  EXPECT_EQ(rig.log.Line("hue Evening: fade"), "") << "an off from Home logs no failure: " << rig.log.All();
}

// An off with no run going still clears a start left in the store, so that the next start-up
// carries nothing on. It asks for no follow-up, as no fade was stopped.
TEST(HueFadeSwitch, OffWhenIdleClearsTheStartAndSendsNoFollowUp) {
  hapRig rig(plainFade());
  rig.dev->Run(rig.ctx);
  // Planted after Run, which would otherwise have judged these old starts itself.
  rig.ids.put(":started", 123);
  rig.ids.put(":started2025", 456);
  rig.ch(kStartedUUID)->SetValue(std::int64_t{99});
  ASSERT_TRUE(rig.write("25", false));
  EXPECT_EQ(rig.value(kStartedUUID), pellow::hap::Value(std::int64_t{0}));
  EXPECT_EQ(rig.ids.get(":started"), 0);
  EXPECT_EQ(rig.ids.get(":started2025"), 0);
  EXPECT_EQ(rig.clock.Pending(), 0u) << "no follow-up is waiting";
  rig.clock.Advance(1min);
  EXPECT_EQ(rig.confirmCount(), 0);
  EXPECT_EQ(rig.log.All(), "");
}

// What the follow-up says in each case: a line when it sent something or failed, silence when
// there was nothing to send, and no call to the bridge once a new run has begun.
TEST(HueFadeSwitch, FollowUpOutcomes) {
  struct Case {
    const char* name;
    bool sent;
    const char* err;       // the confirm function's error; null: none
    bool onAgain;          // Home switched on again within the 20 s
    int confirms;
    const char* wantLine;  // null: no follow-up line
  };
  const Case cases[] = {
      {"sent", true, nullptr, false, 1, "hue Evening: sent the room-wide off after Home's"},
      {"nothing to send", false, nullptr, false, 1, nullptr},
      {"failed", false, "hue: GET /api/config: refused", false, 1,
       "hue Evening: could not send the room-wide off: hue: GET /api/config: refused"},
      {"a new run began", true, nullptr, true, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hapRig rig(plainFade());
    rig.confirmSent = c.sent;
    if (c.err) rig.confirmErr = platform::Error(c.err);
    rig.dev->Run(rig.ctx);
    ASSERT_TRUE(rig.write("25", true));
    ASSERT_TRUE(rig.run.waitCalls(1));
    ASSERT_TRUE(rig.write("25", false));
    ASSERT_TRUE(rig.clock.WaitForTimers(1));
    // On again 10 s after the off. The clock then moves 20 s more, past the moment at which the
    // follow-up would have been sent.
    if (c.onAgain) {
      rig.clock.Advance(10s);
      ASSERT_TRUE(rig.write("25", true));
      ASSERT_TRUE(rig.run.waitCalls(2));
    }
    rig.clock.Advance(20s);
    // For a row that expects no follow-up there is nothing to wait for; stopping the device below
    // settles it.
    if (c.confirms > 0) {
      ASSERT_TRUE(hapEventually([&] { return rig.confirmCount() == c.confirms; }));
    }
    // Let the follow-up task finish before looking at the lines.
    rig.stop();
    rig.dev.reset();
    EXPECT_EQ(rig.confirmCount(), c.confirms);
    // Joins the two possible lines, so one comparison shows both that the right one is there and
    // that the other isn't.
    EXPECT_EQ(rig.log.Line("hue Evening: sent") + rig.log.Line("hue Evening: could not"), c.wantLine ? c.wantLine : "")
        << rig.log.All();
  }
}

// A run may finish, find the lamp switched off, fail or throw. Each has its own log line, but all
// leave the same state: switch off, start cleared, end noted, and a new on accepted.
TEST(HueFadeSwitch, RunEndsByItself) {
  struct Case {
    const char* name;
    std::function<Result<void>()> end;
    const char* wantLine;
  };
  // The thrown exception must not leave the run's task; it is logged like a failure, with
  // "stopped: " before its text.
  const Case cases[] = {
      {"finished", [] { return Result<void>{}; }, "hue Evening: fade finished"},
      {"lamp switched off by hand",
       [] { return Result<void>(platform::Fail(platform::Wrapf(light::ErrSwitchedOff, "group: {}", "x"))); },
       "hue Evening: lamp switched off by hand; the fade's switch is off in Home"},
      {"failed", [] { return Result<void>(platform::Fail("light: wrong bridge: elsewhere")); },
       "hue Evening: fade failed: light: wrong bridge: elsewhere"},
      {"threw", []() -> Result<void> { throw std::runtime_error("kaboom"); },
       "hue Evening: fade failed: stopped: kaboom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hapRig rig(plainFade());
    rig.dev->Run(rig.ctx);
    ASSERT_TRUE(rig.write("25", true));
    ASSERT_TRUE(rig.run.waitCalls(1));
    // Moves the clock to 18:00 first, so that the noted end can't be mistaken for the start at
    // 17:00.
    rig.clock.Advance(1h);
    rig.run.end(c.end);
    ASSERT_TRUE(rig.log.WaitFor(c.wantLine)) << rig.log.All();
    // The run's end: noted, the switch off, the kept start cleared.
    EXPECT_TRUE(hapEventually([&] {
      return rig.ids.get(":ran") == hapUnix(hapAt(18, 0)) - kHapEpoch && rig.value("25") == pellow::hap::Value(false) &&
             rig.value(kStartedUUID) == pellow::hap::Value(std::int64_t{0}) && rig.ids.get(":started2025") == 0 &&
             rig.ids.get(":started") == 0;
    })) << "ran " << rig.ids.get(":ran") << ", started " << rig.ids.get(":started");
    EXPECT_EQ(rig.clock.Pending(), 0u) << "no follow-up after a run's own end";
    // Home may start it again.
    ASSERT_TRUE(rig.write("25", true));
    ASSERT_TRUE(rig.run.waitCalls(2));
  }
}

// Puts a start in the store before Run, as a restart would find it. Run either carries that fade
// on from where it should be by now, or clears a start that is of no more use.
TEST(HueFadeSwitch, ResumesARunKeptAcrossARestart) {
  struct Case {
    const char* name;
    std::chrono::seconds startedAgo;  // negative: in the future
    std::chrono::nanoseconds leadIn;
    bool runs;
    std::chrono::nanoseconds elapsed;
    bool resumed;
  };
  // Elapsed leaves out the lead-in: 15 minutes after the start with 5 of lead-in is 10. Resumed
  // becomes true only beyond 2 minutes since the start, so 120 s gives false and 121 s true.
  const Case cases[] = {
      {"15 minutes in", 15min, 0s, true, 15min, true},
      {"15 minutes in with a 5-minute lead-in", 15min, 5min, true, 10min, true},
      {"90 seconds in", 90s, 0s, true, 90s, false},
      {"exactly 2 minutes in", 120s, 0s, true, 120s, false},
      {"2 minutes and 1 second in", 121s, 0s, true, 121s, true},
      {"just inside the window", 3599s, 0s, true, 3599s, true},
      {"the window is over", 3600s, 0s, false, {}, false},
      {"in the future", -60s, 0s, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fade f = plainFade();
    f.LeadIn = c.leadIn;
    // Lead-in and fade together stay one hour, so the window ends 3600 s after the start in each
    // row.
    f.Fade = 1h - c.leadIn;
    hapRig rig(f);
    // A negative age puts the start after the present: -60 s gives 17:01.
    const std::int64_t start = hapUnix(hapAt(17, 0)) - c.startedAgo.count();
    rig.ids.put(":started", start);
    rig.ids.put(":started2025", start - kHapEpoch);
    rig.dev->Run(rig.ctx);
    if (c.runs) {
      ASSERT_TRUE(rig.run.waitCalls(1));
      EXPECT_EQ(rig.run.calls()[0].elapsed, c.elapsed);
      EXPECT_EQ(rig.run.calls()[0].resumed, c.resumed);
      EXPECT_EQ(rig.value("25"), pellow::hap::Value(true));
      EXPECT_EQ(rig.value(kStartedUUID), pellow::hap::Value(start));
      EXPECT_TRUE(rig.log.Line("hue Evening: carrying on the fade started ").ends_with(" ago"));
      EXPECT_EQ(rig.ids.get(":started"), start) << "the kept start stays";
    } else {
      // A start that can't be carried on is cleared in both settings and nothing is logged.
      EXPECT_EQ(rig.ids.get(":started"), 0);
      EXPECT_EQ(rig.ids.get(":started2025"), 0);
      EXPECT_EQ(rig.value("25"), pellow::hap::Value(false));
      EXPECT_EQ(rig.log.All(), "");
    }
  }
  hapRig rig(plainFade());
  // Only the older setting is there this time, and it is enough. 16:45 to 17:00 gives the 15m0s of
  // the log line.
  rig.ids.put(":started", hapUnix(hapAt(16, 45)));
  rig.dev->Run(rig.ctx);
  ASSERT_TRUE(rig.run.waitCalls(1));
  EXPECT_TRUE(rig.log.Has("hue Evening: carrying on the fade started 15m0s ago")) << rig.log.All();
}

// A stopping program ends the run's context as Home's off does, but the start has to stay in the
// store. The second rig takes over the first one's settings and must go on with the fade.
TEST(HueFadeSwitch, ProgramStopLeavesTheStartForTheNextStartUp) {
  hapIDs ids;
  {
    hapRig rig(plainFade());
    rig.dev->Run(rig.ctx);
    ASSERT_TRUE(rig.write("25", true));
    ASSERT_TRUE(rig.run.waitCalls(1));
    rig.clock.Advance(10min);
    rig.stop();
    rig.dev.reset();
    EXPECT_EQ(rig.ids.get(":started"), hapUnix(hapAt(17, 0)));
    EXPECT_EQ(rig.ids.get(":started2025"), hapUnix(hapAt(17, 0)) - kHapEpoch);
    EXPECT_EQ(rig.log.Line("hue Evening: fade"), "") << rig.log.All();
    // Copied out before the first rig and its store are gone.
    ids.settings = rig.ids.settings;
  }
  // Restarted 5 minutes later.
  hapRig rig(plainFade(), hapAt(17, 15));
  rig.ids.settings = ids.settings;
  rig.dev->Run(rig.ctx);
  ASSERT_TRUE(rig.run.waitCalls(1));
  // From 17:00 to 17:15: the 5 minutes in which nothing ran count as well, so the fade ends when
  // it was meant to.
  EXPECT_EQ(rig.run.calls()[0].elapsed, 15min);
  EXPECT_TRUE(rig.run.calls()[0].resumed);
}

// Shows which of the two kept starts is believed when they differ, and what is written once the
// older one can no longer hold the time.
TEST(HueFadeSwitch, KeptStartsAfter2038) {
  // 2^31 seconds: 2038-01-19 03:14:08 UTC.
  const HapWall y2038 = HapWall(std::chrono::seconds(std::int64_t{1} << 31));
  struct Case {
    const char* name;
    std::int64_t legacy;
    std::int64_t recent;  // seconds since 2025
    HapWall now;
    std::chrono::nanoseconds elapsed;
  };
  const std::int64_t tenBefore = hapUnix(hapAt(16, 50));
  const std::int64_t twentyBefore = hapUnix(hapAt(16, 40));
  // When they disagree and the older setting isn't 0, the older one wins: 16:50 against 16:40
  // gives 10 minutes, not 20. When it is 0, the newer one counts.
  const Case cases[] = {
      {"only the older key", tenBefore, 0, hapAt(17, 0), 10min},
      {"both keys agree", tenBefore, tenBefore - kHapEpoch, hapAt(17, 0), 10min},
      {"the older key was written since", tenBefore, twentyBefore - kHapEpoch, hapAt(17, 0), 10min},
      {"past 2038 only the newer key holds it", 0, (std::int64_t{1} << 31) - kHapEpoch, y2038 + 10min, 10min},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hapRig rig(plainFade(), c.now);
    rig.ids.put(":started", c.legacy);
    rig.ids.put(":started2025", c.recent);
    rig.dev->Run(rig.ctx);
    ASSERT_TRUE(rig.run.waitCalls(1));
    EXPECT_EQ(rig.run.calls()[0].elapsed, c.elapsed);
  }

  // Starts exactly at 2^31 seconds, the first value too large for a signed 32-bit number.
  hapRig rig(plainFade(), y2038);
  rig.dev->Run(rig.ctx);
  ASSERT_TRUE(rig.write("25", true));
  EXPECT_EQ(rig.ids.get(":started"), 0) << "past 2^31 - 1 the older key holds 0";
  EXPECT_EQ(rig.ids.get(":started2025"), (std::int64_t{1} << 31) - kHapEpoch);
}

// A fade with a time of day starts by itself if Home didn't start it. The ":ran" setting decides:
// a run noted at or after today's scheduled time means that there is nothing to catch up.
TEST(HueFadeSwitch, CatchesUpAStartHomeMissed) {
  struct Case {
    const char* name;
    const char* at;
    std::chrono::nanoseconds leadIn;
    HapWall now;
    std::optional<HapWall> ran;  // ":ran" already kept
    bool runs;
    std::chrono::nanoseconds elapsed;
    const char* wantLine;
  };
  // The check falls at 17:00:30, so 16:50 is 10m30s late; with 15 minutes of lead-in the run
  // starts at -4m30s. From 15:59 it is 61m30s, more than the hour allowed. For 17:05 the checks
  // end at 17:01:30, before it is due.
  const Case cases[] = {
      {"ten minutes late", "16:50", 0s, hapAt(17, 0), std::nullopt, true, 10min + 30s,
       "hue Evening: Home didn't turn it on at 16:50; starting the fade 10m30s late"},
      {"late with a lead-in still ahead", "16:50", 15min, hapAt(17, 0), std::nullopt, true, 10min + 30s - 15min,
       "hue Evening: Home didn't turn it on at 16:50; starting the fade 10m30s late"},
      {"Home did start it", "16:50", 0s, hapAt(17, 0), hapAt(16, 50), false, {}, nullptr},
      {"a run ended after the start", "18:30", 0s, hapAt(19, 5), hapAt(19, 0), false, {}, nullptr},
      {"ran yesterday", "16:50", 0s, hapAt(17, 0), hapAt(16, 50) - 24h, true, 10min + 30s, nullptr},
      {"past the catch-up span", "15:59", 0s, hapAt(17, 0), std::nullopt, false, {}, nullptr},
      {"not due yet", "17:05", 0s, hapAt(17, 0), std::nullopt, false, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fade f = plainFade();
    f.At = c.at;
    f.LeadIn = c.leadIn;
    // Longer than the catch-up span, so the row that is past the span is refused for that reason
    // and not because its fade would be over.
    f.Fade = 2h;
    f.CatchUp = 1h;
    hapRig rig(f, c.now);
    if (c.ran) rig.ids.put(":ran", hapUnix(*c.ran) - kHapEpoch);
    rig.dev->Run(rig.ctx);
    // The watch sets its timer in a task of its own. Moving the clock before the timer is there
    // would miss it.
    ASSERT_TRUE(rig.clock.WaitForTimers(1));
    EXPECT_EQ(rig.clock.NextIn(), std::optional<platform::Clock::Duration>(30s)) << "the first check comes after 30 s";
    rig.clock.Advance(30s);
    if (c.runs) {
      ASSERT_TRUE(rig.run.waitCalls(1));
      EXPECT_EQ(rig.run.calls()[0].elapsed, c.elapsed);
      EXPECT_FALSE(rig.run.calls()[0].resumed);
      const auto [h, m] = *ParseClock(c.at);
      // The scheduled time is kept as the start, not the time of the check, so a restart during
      // the run reckons from 16:50 as well.
      const std::int64_t due = hapUnix(hapAt(h, m));
      EXPECT_EQ(rig.value(kStartedUUID), pellow::hap::Value(due));
      EXPECT_EQ(rig.ids.get(":started"), due);
      EXPECT_EQ(rig.ids.get(":ran"), due - kHapEpoch);
      if (c.wantLine) {
        EXPECT_TRUE(rig.log.Has(c.wantLine)) << rig.log.All();
      }
      // Later ticks see the run and start nothing more.
      ASSERT_TRUE(rig.clock.WaitForTimers(1));
      rig.clock.Advance(30s);
      ASSERT_TRUE(rig.clock.WaitForTimers(1));
      EXPECT_EQ(rig.run.calls().size(), 1u);
    } else {
      // Three checks pass without a start. Each round waits for the next timer, which also shows
      // that the check before it is done.
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(rig.clock.WaitForTimers(1));
        rig.clock.Advance(30s);
      }
      ASSERT_TRUE(rig.clock.WaitForTimers(1));
      EXPECT_TRUE(rig.run.calls().empty());
      EXPECT_EQ(rig.log.All(), "");
    }
  }
}

// Guards against a second fade on the same evening: the run is over by the time of the check, so
// the switch being off says nothing, and only the noted end does.
TEST(HueFadeSwitch, NoCatchUpAfterAHomeStartedRunEnded) {
  Fade f = plainFade();
  f.At = "17:00";
  f.Fade = 1min;
  f.CatchUp = 1min;
  // Home's automation fires a second early, so the run's start is before the
  // scheduled one; its end, after it, is what the watch goes by.
  hapRig rig(f, hapAt(16, 59, 59));
  rig.dev->Run(rig.ctx);
  ASSERT_TRUE(rig.write("25", true));
  ASSERT_TRUE(rig.run.waitCalls(1));
  ASSERT_TRUE(rig.clock.WaitForTimers(1));
  // The run ends at 17:00:19, after the scheduled 17:00:00, although it began a second before it.
  rig.clock.Advance(20s);
  rig.run.end([] { return Result<void>{}; });
  ASSERT_TRUE(rig.log.WaitFor("hue Evening: fade finished"));
  // The checks at 17:00:29 and 17:00:59 both fall within the minute of catch-up, so only the noted
  // end holds the watch back.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(rig.clock.WaitForTimers(1));
    rig.clock.Advance(30s);
  }
  ASSERT_TRUE(rig.clock.WaitForTimers(1));
  EXPECT_EQ(rig.run.calls().size(), 1u);
}

// A write is brought into 0 to 100, saved and logged, and the device's wander follows it. Writing
// the value already in force logs nothing.
TEST(HueFadeSwitch, DriftWrites) {
  struct Case {
    const char* name;
    pellow::hap::Value write;
    std::int64_t want;
    const char* wantLine;  // null: nothing logged
  };
  // Text that isn't a number counts as 0, so it turns the drift off and isn't refused.
  const Case cases[] = {
      {"a new percentage", std::int64_t{30}, 30, "hue Evening: colour drift set to 30% in Home"},
      {"the same percentage", std::int64_t{50}, 50, nullptr},
      {"above 100", std::int64_t{150}, 100, "hue Evening: colour drift set to 100% in Home"},
      {"not a number", std::string("x"), 0, "hue Evening: colour drift set to 0% in Home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hapRig rig(colouredFade());
    ASSERT_TRUE(rig.write(kDriftUUID, c.write));
    EXPECT_EQ(rig.ids.get(":drift"), c.want);
    EXPECT_EQ(rig.value(kDriftUUID), pellow::hap::Value(c.want));
    EXPECT_DOUBLE_EQ(rig.dev->wander(), static_cast<double>(c.want) / 1000);
    EXPECT_EQ(rig.log.All(), c.wantLine ? std::string(c.wantLine) + "\n" : "");
  }

  hapRig rig(colouredFade());
  rig.ids.failSet = true;
  auto r = rig.write(kDriftUUID, std::int64_t{10});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "bridge: disk full");
  // The save comes first: after a failed one the wander is still that of 50 %, not the 10 % asked
  // for.
  EXPECT_DOUBLE_EQ(rig.dev->wander(), 0.05);
}

// If the start can't be saved, a restart couldn't carry the fade on, so the on is refused, no run
// begins and the switch stays off in Home.
TEST(HueFadeSwitch, StartThatCannotBeKeptStartsNothing) {
  hapRig rig(plainFade());
  rig.dev->Run(rig.ctx);
  rig.ids.failSet = true;
  auto r = rig.write("25", true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "bridge: disk full");
  EXPECT_EQ(pellow::hap::toStatus(r.error()).Code, pellow::hap::kUnableToCommunicate);
  EXPECT_TRUE(rig.run.calls().empty());
  EXPECT_EQ(rig.value("25"), pellow::hap::Value(false));
}

// Each start and each end of a run is one save of the bridge's settings.
TEST(HueFadeSwitch, AStartOrAnEndIsOneSave) {
  Fade f = plainFade();
  f.At = "16:50";
  for (bool byHome : {true, false}) {
    SCOPED_TRACE(byHome ? "Home's on" : "a catch-up");
    hapRig rig(f);
    rig.dev->Run(rig.ctx);
    // Taken after Run, so that only the saves of the start and the end are counted.
    const int before = rig.ids.saveCount();
    if (byHome) {
      ASSERT_TRUE(rig.write("25", true));
    } else {
      ASSERT_TRUE(rig.clock.WaitForTimers(1));
      rig.clock.Advance(30s);
    }
    ASSERT_TRUE(rig.run.waitCalls(1));
    EXPECT_EQ(rig.ids.saveCount() - before, 1);
    EXPECT_NE(rig.ids.get(":started"), 0);
    EXPECT_NE(rig.ids.get(":ran"), -1);
    rig.run.end([] { return Result<void>{}; });
    ASSERT_TRUE(rig.log.WaitFor("hue Evening: fade finished"));
    // The log line may come before the save, so the cleared start is waited for before the saves
    // are counted.
    ASSERT_TRUE(hapEventually([&] { return rig.ids.get(":started") == 0; }));
    EXPECT_EQ(rig.ids.saveCount() - before, 2);
  }
}

// A run the system gives no thread for: Home's on is answered busy, the
// switch stays off and nothing carries the fade on at the next start-up; a
// catch-up tries again at the next tick.
TEST(HueFadeSwitch, ARunThatCannotStartIsNoSuccess) {
  {
    SCOPED_TRACE("Home's on");
    hapRig rig(plainFade());
    rig.dev->Run(rig.ctx);
    // An old end time planted to show that it is put back, or never touched, when the run can't
    // begin.
    rig.ids.put(":ran", 77);
    // Makes one start of a task named "hue fade" fail; the next one succeeds, which the second on
    // relies on.
    platform::testing::FailTaskStarts(1, "hue fade");
    auto r = rig.write("25", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(pellow::hap::toStatus(r.error()).Code, pellow::hap::kBusy);
    EXPECT_EQ(rig.value("25"), pellow::hap::Value(false));
    EXPECT_EQ(rig.value(kStartedUUID), pellow::hap::Value(std::int64_t{0}));
    EXPECT_EQ(rig.ids.get(":started"), 0);
    EXPECT_EQ(rig.ids.get(":started2025"), 0);
    EXPECT_EQ(rig.ids.get(":ran"), 77) << "no run began";
    EXPECT_TRUE(rig.log.Has("hue Evening: the fade couldn't start; its switch stays off in Home"));
    EXPECT_TRUE(rig.run.calls().empty());

    ASSERT_TRUE(rig.write("25", true));
    ASSERT_TRUE(rig.run.waitCalls(1));
    EXPECT_EQ(rig.value("25"), pellow::hap::Value(true));
  }
  {
    SCOPED_TRACE("a catch-up");
    Fade f = plainFade();
    f.At = "16:50";
    hapRig rig(f);
    rig.dev->Run(rig.ctx);
    platform::testing::FailTaskStarts(1, "hue fade");
    ASSERT_TRUE(rig.clock.WaitForTimers(1));
    rig.clock.Advance(30s);
    ASSERT_TRUE(rig.log.WaitFor("hue Evening: the fade couldn't start; its switch stays off in Home"));
    EXPECT_EQ(rig.ids.get(":started"), 0);
    EXPECT_EQ(rig.value("25"), pellow::hap::Value(false));
    ASSERT_TRUE(rig.clock.WaitForTimers(1));
    rig.clock.Advance(30s);
    ASSERT_TRUE(rig.run.waitCalls(1));
    // The second check comes at 17:01, 11 minutes after 16:50. The failed try mustn't count as a
    // run, or this one wouldn't happen.
    EXPECT_EQ(rig.run.calls()[0].elapsed, 10min + 1min);
  }
}

// A store that can't save is treated differently by direction: an off still stops the fade,
// because the lamps matter more than the note, while a start that can't be kept doesn't happen.
TEST(HueFadeSwitch, StoreFailuresWhileRunningOrCatchingUp) {
  {
    SCOPED_TRACE("Home's off stops the run before it reports the failed write");
    hapRig rig(plainFade());
    rig.dev->Run(rig.ctx);
    ASSERT_TRUE(rig.write("25", true));
    ASSERT_TRUE(rig.run.waitCalls(1));
    // Set only after the run has begun, so that the start itself was still saved.
    rig.ids.failSet = true;
    auto r = rig.write("25", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "bridge: disk full");
    ASSERT_TRUE(rig.log.WaitFor("hue Evening: clearing the fade's start: bridge: disk full")) << rig.log.All();
    EXPECT_TRUE(hapEventually([&] { return rig.value("25") == pellow::hap::Value(false); }));
  }
  {
    SCOPED_TRACE("a catch-up whose start cannot be kept starts nothing");
    Fade f = plainFade();
    f.At = "16:50";
    hapRig rig(f);
    rig.dev->Run(rig.ctx);
    rig.ids.failSet = true;
    ASSERT_TRUE(rig.clock.WaitForTimers(1));
    rig.clock.Advance(30s);
    ASSERT_TRUE(rig.log.WaitFor("hue Evening: keeping the fade's start: bridge: disk full")) << rig.log.All();
    ASSERT_TRUE(rig.clock.WaitForTimers(1));
    // The next timer is already set, so the failed check is over and has started nothing.
    EXPECT_TRUE(rig.run.calls().empty());
    EXPECT_EQ(rig.value("25"), pellow::hap::Value(false));
  }
}

TEST(HueFadeSwitch, AnOlderRunEndingLateLeavesTheNewerOne) {
  // The first run goes on after Home's off until the test lets it end; by
  // then Home has switched the fade on again.
  FakeClock clock(hapAt(17, 0));
  hapIDs ids;
  platform::testing::LogLines log;
  hapRun later;
  RunFunc laterFn = later.fn();
  // They order the two threads: firstIn tells that the first run has begun, letGo lets it end, and
  // firstOut tells that it is about to return.
  std::promise<void> firstIn, firstOut, letGo;
  std::shared_future<void> released = letGo.get_future().share();
  std::atomic<int> runs = 0;
  RunFunc fn = [&](const Context& ctx, std::chrono::nanoseconds elapsed, bool resumed,
                   std::function<double()> wander) -> Result<void> {
    // The first call is the stubborn run that pays no attention to its context; later ones go to
    // hapRun, which ends with it.
    if (runs++ > 0) return laterFn(ctx, elapsed, resumed, std::move(wander));
    firstIn.set_value();
    (void)released.wait_for(10s);
    firstOut.set_value();
    // An ending that would be logged and would switch the switch off, were this still the current
    // run.
    return platform::Fail(platform::Wrapf(light::ErrSwitchedOff, "group: {}", "late"));
  };
  auto d = NewDevice("001788FFFE000001", ids, fn, log.Func(), plainFade(), &clock);
  ASSERT_TRUE(d) << d.error().Text();
  auto [ctx, stop] = platform::WithCancel(Context::Background());
  std::shared_ptr<Device> dev = *d;
  // The program stops before the device goes, whatever the test's outcome.
  struct hapStopFirst {
    platform::CancelFunc stop;
    ~hapStopFirst() { stop(); }
  } stopFirst{stop};
  dev->Run(ctx);
  auto on = dev->Accessory->Services.at(1)->Char("25");
  auto started = dev->Accessory->Services.at(1)->Char(kStartedUUID);

  ASSERT_TRUE(on->OnWrite(true));
  firstIn.get_future().wait();
  // The clock moves a minute between the steps, so on at 17:00, off at 17:01, on at 17:02 and the
  // late end at 17:03 all leave different times in the store.
  clock.Advance(1min);
  ASSERT_TRUE(on->OnWrite(false));
  clock.Advance(1min);
  ASSERT_TRUE(on->OnWrite(true));
  ASSERT_TRUE(later.waitCalls(1));
  clock.Advance(1min);
  letGo.set_value();
  firstOut.get_future().wait();
  // The older run's end would show within a moment.
  std::this_thread::sleep_for(200ms);

  const std::int64_t second = hapUnix(hapAt(17, 2));
  EXPECT_EQ(on->Value(), pellow::hap::Value(true));
  EXPECT_EQ(started->Value(), pellow::hap::Value(second));
  // Still the second start. Clearing it here would keep a restart from carrying the newer fade on.
  EXPECT_EQ(ids.get(":started"), second);
  // The older run's end would have put 17:03 here.
  EXPECT_EQ(ids.get(":ran"), second - kHapEpoch);
  EXPECT_EQ(log.Line("hue Evening: lamp switched off"), "") << log.All();
}

}  // namespace
}  // namespace brivanta::drivers::hue
