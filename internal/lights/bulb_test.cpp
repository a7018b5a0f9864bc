#include "internal/lights/bulb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/lights/testdata/light.h"
#include "internal/lights/testdata/schedule.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::lights {
namespace {

namespace hap = pellow::hap;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Context;

// A light that records what it is asked and fails as many applies as told.
class FakeLight final : public testing::RecordingLight {
 public:
  void FailApplies(int n) {
    std::lock_guard lk(mu_);
    failures_ = n;
  }

 private:
  platform::Result<void> applyLocked(const Change&) override {
    if (failures_ > 0) {
      --failures_;
      return platform::Fail("bridge unreachable");
    }
    return {};
  }

  int failures_ = 0;  // guarded by mu_
};

// Records written field by field, so the fields not named stay absent.
struct C {
  Change c;
  C& on(bool v) { return c.On = v, *this; }
  C& bri(double v) { return c.Brightness = v, *this; }
  C& mired(int v) { return c.Mired = v, *this; }
  C& hue(double v) { return c.Hue = v, *this; }
  C& sat(double v) { return c.Sat = v, *this; }
  operator Change() const { return c; }
};

State St(bool on, double bri, int mired, bool hasColor = false, double hue = 0, double sat = 0) {
  return State{on, bri, mired, hasColor, hue, sat};
}

Caps Cp(bool dim, bool ct, int minMired, int maxMired, bool color) { return Caps{dim, ct, minMired, maxMired, color}; }

// Waits until pred holds, up to 20 s.
bool Eventually(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

class FixedIDs final : public IDs {
 public:
  std::uint64_t AID(std::string_view) override { return 7; }
  std::uint64_t Block(std::string_view, std::string_view service) override {
    EXPECT_EQ(service, "bulb");
    return 2;  // IIDs from 32 on
  }
};

constexpr std::uint64_t h = 32;

const Caps kFull = Cp(true, true, 153, 454, true);

// A bulb over a FakeLight with its log kept, and its loop once Start is called.
class BulbTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = testing::FreshTestDir("lights-bulb-"); }
  void TearDown() override {
    Stop();
    fs::remove_all(dir_);
  }

  void Make(Caps caps, Store* store = nullptr) {
    bulb_ = Bulb::New("hue:b:light:1", "Desk lamp", "Hue lamp", light_, store, caps, ids_,
                      [this](std::string_view l) {
                        std::lock_guard lk(mu_);
                        lines_.emplace_back(l);
                      },
                      clock_);
    bulb_->Report = [this](const std::optional<platform::Error>& e) {
      std::lock_guard lk(mu_);
      reports_.push_back(e ? e->Text() : "ok");
      reported_.notify_all();
    };
  }
  void Start(std::chrono::nanoseconds poll = 1h) {
    bulb_->Poll = poll;
    std::tie(ctx_, cancel_) = platform::WithCancel(Context::Background());
    tasks_.Go("bulb test", [this, ctx = ctx_] { bulb_->Run(ctx); });
  }
  void Stop() {
    if (cancel_) cancel_();
    tasks_.Wait();
  }
  hap::CharPtr Char(std::uint64_t iid) {
    for (const auto& s : bulb_->Accessory->Services) {
      for (const auto& c : s->Chars) {
        if (c->IID == iid) return c;
      }
    }
    return nullptr;
  }
  // A controller's write, as the server hands it over: the JSON value (a
  // number is a double) checked into the characteristic's format, then stored.
  void Write(std::uint64_t iid, const hap::Input& v) {
    auto c = Char(iid);
    ASSERT_NE(c, nullptr) << iid;
    const auto value = c->coerce(v);
    ASSERT_TRUE(value.has_value()) << iid;
    ASSERT_TRUE(c->OnWrite(*value).has_value());
    c->Update(*value);
  }
  std::vector<std::string> Lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }
  // Waits until text was reported n times in all.
  bool WaitReported(const std::string& text, long n) {
    std::unique_lock lk(mu_);
    return reported_.wait_for(lk, 20s, [&] { return std::count(reports_.begin(), reports_.end(), text) >= n; });
  }
  std::vector<std::string> Reports() {
    std::lock_guard lk(mu_);
    return reports_;
  }

  fs::path dir_;
  platform::testing::FakeClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000))};
  FakeLight light_;
  FixedIDs ids_;
  std::unique_ptr<Bulb> bulb_;
  std::mutex mu_;
  std::condition_variable reported_;
  std::vector<std::string> lines_, reports_;
  Context ctx_ = Context::Background();
  platform::CancelFunc cancel_;
  platform::TaskGroup tasks_;
};

TEST_F(BulbTest, AccessoryLayoutFollowsTheCapabilities) {
  struct Case {
    const char* name;
    Caps caps;
    std::vector<std::pair<std::uint64_t, const char*>> chars;  // IID, type
  };
  const Case cases[] = {
      {"everything", kFull,
       {{h + 1, "23"}, {h + 2, "25"}, {h + 3, "8"}, {h + 4, "CE"}, {h + 5, "13"}, {h + 6, "2F"}, {h + 7, "144"},
        {h + 8, "143"}, {h + 9, "24B"}}},
      {"on and off only", Caps{}, {{h + 1, "23"}, {h + 2, "25"}}},
      {"dimmable without colour temperature", Cp(true, false, 0, 0, false), {{h + 1, "23"}, {h + 2, "25"}, {h + 3, "8"}}},
      {"colour only", Cp(false, false, 0, 0, true), {{h + 1, "23"}, {h + 2, "25"}, {h + 5, "13"}, {h + 6, "2F"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.caps);
    const auto& acc = *bulb_->Accessory;
    EXPECT_EQ(acc.AID, 7u);
    ASSERT_EQ(acc.Services.size(), 2u);
    const auto& info = *acc.Services[0];
    EXPECT_EQ(info.Type, "3E");
    EXPECT_EQ(info.IID, 1u);
    for (std::size_t i = 0; i < info.Chars.size(); ++i) EXPECT_EQ(info.Chars[i]->IID, 2 + i);
    const auto text = [&](const char* type) {
      auto ch = info.Char(type);
      return ch ? std::get<std::string>(ch->Value()) : std::string("<none>");
    };
    EXPECT_EQ(text("20"), "Brivanta");
    EXPECT_EQ(text("21"), "Hue lamp");
    EXPECT_EQ(text("23"), "Desk lamp");
    EXPECT_EQ(text("30"), "hue:b:light:1");
    EXPECT_EQ(text("52"), "1.0");
    const auto& svc = *acc.Services[1];
    EXPECT_EQ(svc.Type, "43");
    EXPECT_TRUE(svc.Primary);
    EXPECT_EQ(svc.IID, h);
    std::vector<std::pair<std::uint64_t, std::string>> got, want;
    for (const auto& ch : svc.Chars) got.emplace_back(ch->IID, ch->Type);
    for (const auto& [iid, type] : c.chars) want.emplace_back(iid, type);
    EXPECT_EQ(got, want);
  }
  Make(kFull);
  EXPECT_EQ(Char(h + 4)->Min, 153);
  EXPECT_EQ(Char(h + 4)->Max, 454);
  Make(Cp(true, true, 0, 0, false));  // no range reported: 140 to 500
  EXPECT_EQ(Char(h + 4)->Min, 140);
  EXPECT_EQ(Char(h + 4)->Max, 500);
}

TEST_F(BulbTest, WritesOfOneRequestBecomeOneApply) {
  Make(kFull);
  // Handed over one by one as the server does, before the loop has looked.
  Write(h + 2, true);
  Write(h + 3, 0.0);  // brightness 0 is sent as 1
  Write(h + 5, 120.0);
  Write(h + 6, 80.0);
  Start();
  const auto applied = light_.WaitApplied(1);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0], (Change(C().on(true).bri(1.0).hue(120.0).sat(80.0))));
  EXPECT_TRUE(WaitReported("ok", 2));  // the first poll's, then the Apply's
}

TEST_F(BulbTest, ColourAndColourTemperatureReplaceEachOther) {
  // Hue alone carries the saturation shown and drops a pending colour
  // temperature.
  Make(kFull);
  Char(h + 6)->Update(40.0);
  Write(h + 4, 300.0);
  Write(h + 5, 200.0);
  Start();
  EXPECT_EQ(light_.WaitApplied(1).at(0), (Change(C().hue(200.0).sat(40.0))));
  Stop();

  // A colour temperature drops a pending colour.
  FakeLight other;
  bulb_ = Bulb::New("hue:b:light:2", "Lamp 2", "Hue lamp", other, nullptr, kFull, ids_, nullptr, clock_);
  Write(h + 6, 10.0);
  Write(h + 4, 250.0);
  Start();
  EXPECT_EQ(other.WaitApplied(1).at(0), (Change(C().mired(250))));
  Stop();
}

TEST(Change, NewerLaidOverOlder) {
  struct Case {
    const char* name;
    Change older, newer, want;
  };
  const Case cases[] = {
      {"fields each replaced", C().on(true).bri(30), C().bri(60), C().on(true).bri(60)},
      {"a colour temperature replaces a colour", C().hue(10).sat(20), C().mired(300), C().mired(300)},
      {"a colour replaces a colour temperature", C().on(false).mired(300), C().hue(5).sat(6), C().on(false).hue(5).sat(6)},
      {"nothing newer keeps the older", C().mired(300), C(), C().mired(300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(under(c.older, c.newer), c.want);
  }
  EXPECT_TRUE(empty(Change{}));
  EXPECT_FALSE(empty(C().sat(0)));
}

TEST_F(BulbTest, PollsMirrorTheLightOutsideTheQuietWindow) {
  Make(kFull);
  light_.Set(St(true, 49.5, 600, true, 10.5, 20.4));
  Start(10ms);
  light_.WaitPolls(2);
  EXPECT_EQ(Char(h + 2)->Value(), hap::Value(true));
  EXPECT_EQ(Char(h + 3)->Value(), hap::Value(std::int64_t{50}));
  EXPECT_EQ(Char(h + 4)->Value(), hap::Value(std::int64_t{454}));  // clamped to the maximum
  EXPECT_EQ(Char(h + 5)->Value(), hap::Value(11.0));
  EXPECT_EQ(Char(h + 6)->Value(), hap::Value(20.0));

  // Within 3 s of a write HomeKit keeps what the user set. The light changes
  // only after the write: a poll between the two would rightly mirror it.
  Write(h + 3, 80.0);
  light_.WaitApplied(1);
  light_.Set(St(false, 0.4, 0, false, 0, 0));
  light_.WaitPolls(2);
  EXPECT_EQ(Char(h + 2)->Value(), hap::Value(true));
  EXPECT_EQ(Char(h + 3)->Value(), hap::Value(std::int64_t{80}));
  // Then the light's state shows again: 0.4 as 1, a mired of 0 leaves the
  // colour temperature alone.
  clock_.Advance(3s);
  light_.WaitPolls(2);
  EXPECT_EQ(Char(h + 2)->Value(), hap::Value(false));
  EXPECT_EQ(Char(h + 3)->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(Char(h + 4)->Value(), hap::Value(std::int64_t{454}));
}

TEST_F(BulbTest, FailedApplyIsRetriedOnceUnderNewerWrites) {
  Make(kFull);
  light_.FailApplies(2);
  Write(h + 2, true);
  Write(h + 3, 30.0);
  Start();
  light_.WaitApplied(1);
  // A newer write before the retry: the retry carries the failed change
  // under it, and the newer write's kick sends it.
  Write(h + 4, 300.0);
  auto applied = light_.WaitApplied(2);
  EXPECT_EQ(applied[0], (Change(C().on(true).bri(30.0))));
  EXPECT_EQ(applied[1], (Change(C().on(true).bri(30.0).mired(300))));
  // The failed retry is dropped: a later write goes out alone.
  Write(h + 2, false);
  applied = light_.WaitApplied(3);
  EXPECT_EQ(applied[2], (Change(C().on(false))));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Desk lamp: bridge unreachable", "Desk lamp: bridge unreachable"}));
  // The retry timer's own kick found nothing pending: no call, no report
  // (after the kick, the loop gathers for 30 ms of real time).
  clock_.Advance(1s);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(light_.Applied().size(), 3u);
  const auto reports = Reports();
  EXPECT_EQ(std::count(reports.begin(), reports.end(), "bridge unreachable"), 2);
}

TEST_F(BulbTest, RetryAfterASecondWithoutNewerWrites) {
  Make(kFull);
  light_.FailApplies(1);
  Write(h + 2, true);
  Start();
  light_.WaitApplied(1);
  ASSERT_TRUE(Eventually([&] { return clock_.DueIn(1s); })) << "the retry is due a second on";
  clock_.Advance(1s);
  const auto applied = light_.WaitApplied(2);
  EXPECT_EQ(applied[0], applied[1]);
  // The first poll's report, then the retry's.
  EXPECT_TRUE(WaitReported("ok", 2));
  EXPECT_EQ(Reports(), (std::vector<std::string>{"ok", "bridge unreachable", "ok"}));
}

std::string Schedule() { return testing::Schedule(h + 3, h + 4); }

TEST_F(BulbTest, AdaptiveLightingFollowsSurvivesARestartAndEndsOnAManualChange) {
  const std::string path = (dir_ / "lights-state.json").string();
  {
    auto store = Store::OpenStore(path);
    Make(kFull, store.get());
    Write(h + 2, true);
    ASSERT_TRUE(Char(h + 8)->OnWriteValue(hap::Value(Schedule())).has_value());
    Start();
    // The switch-on and the schedule's first value reach the lamp (together
    // when the first tick falls within the 30 ms of gathering).
    EXPECT_TRUE(light_.WaitFor([](const Change& c) { return c.Mired == 200; }));
    EXPECT_EQ(light_.Applied().at(0).On, true);
    EXPECT_EQ(Lines().at(0), "Desk lamp: adaptive lighting: on");
    Stop();
  }
  const auto kept = nlohmann::json::parse(*platform::ReadFile(path));
  ASSERT_TRUE(kept["hue:b:light:1"].contains("adaptive"));
  EXPECT_EQ(kept["hue:b:light:1"]["adaptive"]["received_ms"], 1'800'000'000'000);

  // Half an hour later, a new program.
  clock_.Advance(30min);
  lines_.clear();
  auto store = Store::OpenStore(path);
  Make(kFull, store.get());
  EXPECT_EQ(Lines(), std::vector<std::string>{"Desk lamp: adaptive lighting carried on from before the restart"});
  EXPECT_EQ(Char(h + 9)->Value(), hap::Value(std::int64_t{1}));
  // While it runs, polls show on/off and brightness but not the lamp's colour.
  light_.Set(St(true, 70, 153, true, 90, 90));
  Start(10ms);
  light_.WaitPolls(2);
  EXPECT_EQ(Char(h + 3)->Value(), hap::Value(std::int64_t{70}));
  // The curve's value, not the lamp's 153, once the controller has ticked.
  EXPECT_TRUE(Eventually([&] { return Char(h + 4)->Value() == hap::Value(std::int64_t{300}); }));
  light_.WaitPolls(2);
  EXPECT_EQ(Char(h + 4)->Value(), hap::Value(std::int64_t{300}));
  EXPECT_EQ(Char(h + 5)->Value(), hap::Value(0.0));

  // The user picks a colour temperature: adaptive lighting ends and the
  // kept schedule goes.
  Write(h + 4, 370.0);
  EXPECT_EQ(Char(h + 9)->Value(), hap::Value(std::int64_t{0}));
  EXPECT_EQ(Lines().back(), "Desk lamp: adaptive lighting: off");
  EXPECT_FALSE(nlohmann::json::parse(*platform::ReadFile(path))["hue:b:light:1"].contains("adaptive"));
  EXPECT_TRUE(light_.WaitFor([](const Change& c) { return c.Mired == 370; }));
}

// Adaptive lighting runs on a task of its own: without one the lamp still
// serves, and the log says its colour won't follow the schedule.
TEST_F(BulbTest, AdaptiveLightingWithNoTaskIsLogged) {
  Make(kFull);
  platform::testing::FailTaskStarts(1, "Desk lamp adaptive lighting");
  Start();
  const std::string line =
      "Desk lamp: adaptive lighting: no task could be started for it; the lamp keeps its colour until the next start";
  EXPECT_TRUE(Eventually([&] {
    const auto l = Lines();
    return std::find(l.begin(), l.end(), line) != l.end();
  })) << ::testing::PrintToString(Lines());
  platform::testing::FailTaskStarts(0);
  Write(h + 2, true);
  EXPECT_TRUE(light_.WaitFor([](const Change& c) { return c.On == true; }));
}

TEST_F(BulbTest, AKeptScheduleThatEndedIsDroppedQuietly) {
  const std::string path = (dir_ / "lights-state.json").string();
  {
    auto store = Store::OpenStore(path);
    Make(kFull, store.get());
    ASSERT_TRUE(Char(h + 8)->OnWriteValue(hap::Value(Schedule())).has_value());
  }
  clock_.Advance(2h);
  lines_.clear();
  auto store = Store::OpenStore(path);
  Make(kFull, store.get());
  EXPECT_TRUE(Lines().empty());
  EXPECT_EQ(Char(h + 9)->Value(), hap::Value(std::int64_t{0}));
  EXPECT_TRUE(store->Adaptive("hue:b:light:1").empty());
  EXPECT_FALSE(nlohmann::json::parse(*platform::ReadFile(path))["hue:b:light:1"].contains("adaptive"));
}

TEST_F(BulbTest, AdaptiveStepsWaitWhileTheLightIsOff) {
  Make(kFull);
  ASSERT_TRUE(Char(h + 8)->OnWriteValue(hap::Value(Schedule())).has_value());
  Write(h + 6, 50.0);  // ends adaptive lighting, as any colour does
  EXPECT_EQ(Char(h + 9)->Value(), hap::Value(std::int64_t{0}));
  ASSERT_TRUE(Char(h + 8)->OnWriteValue(hap::Value(Schedule())).has_value());
  Start();
  // The controller ticks (its value shows in HomeKit) but the lamp gets
  // only the colour.
  EXPECT_TRUE(Eventually([&] { return Char(h + 4)->Value() == hap::Value(std::int64_t{200}); }));
  EXPECT_EQ(light_.WaitApplied(1).at(0), (Change(C().hue(0.0).sat(50.0))));
  Stop();
  for (const Change& c : light_.Applied()) EXPECT_FALSE(c.Mired.has_value());
}

}  // namespace
}  // namespace brivanta::lights
