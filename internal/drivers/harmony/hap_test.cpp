// The hub's accessory: its switches and numbering, Home's writes against the
// in-memory hub, the hub's own changes, and the sessions' lifecycle on a
// fake clock.
#include "internal/drivers/harmony/hap.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/harmony/fake_hub_test.h"
#include "pellow/hap/value.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::harmony {
namespace {

using nlohmann::json;
using testing::fakeHub;
namespace hap = pellow::hap;

const std::vector<Activity> kSaved = {{"-1", "PowerOff"}, {"101", "Watch TV"}, {"102", ""}};

// Polls what it checks, within a bound only a broken run reaches.
template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 4000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

TEST(HarmonyDevice, SwitchesPerActivity) {
  driver::testing::testIDs ids;
  fakeHub hub;
  auto d = NewDevice(hub.NewClient(), "12345678", "svcs.myharmony.com", "12345678", "", kSaved, ids, nullptr);
  ASSERT_TRUE(d) << d.error().Text();
  const auto& acc = *(*d)->Accessory;
  EXPECT_EQ(acc.AID, ids.aidOf("harmony:12345678"));
  EXPECT_FALSE(acc.Reachable());
  ASSERT_EQ(acc.Services.size(), 3u);  // information and two switches: "-1" has none
  EXPECT_EQ(acc.Services[0]->IID, 1u);
  struct Want {
    std::uint64_t iid;
    const char* name;
  };
  const Want want[] = {{32, "Watch TV"}, {48, "Activity 102"}};
  for (int i = 0; i < 2; ++i) {
    const auto& s = *acc.Services[i + 1];
    EXPECT_EQ(s.Type, "49");
    EXPECT_FALSE(s.Primary);
    EXPECT_EQ(s.IID, want[i].iid);
    ASSERT_EQ(s.Chars.size(), 2u);
    EXPECT_EQ(s.Chars[0]->Type, "23");
    EXPECT_EQ(s.Chars[0]->IID, want[i].iid + 1);
    EXPECT_EQ(std::get<std::string>(s.Chars[0]->Value()), want[i].name);
    EXPECT_EQ(s.Chars[1]->Type, "25");
    EXPECT_EQ(s.Chars[1]->IID, want[i].iid + 2);
    EXPECT_EQ(s.Chars[1]->Value(), hap::Value(false));
  }
  // The name and the information service.
  EXPECT_EQ(std::get<std::string>(acc.Services[0]->Chars[3]->Value()), "Harmony Hub");
}

class HarmonyRun : public ::testing::Test {
 protected:
  void start(const std::string& domain = "svcs.myharmony.com") {
    auto d = NewDevice(hub.NewClient(), "12345678", domain, "12345678", "Living Room", kSaved, ids, log.Func(),
                       &clock);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
    dev->Report = [this](const std::optional<platform::Error>& e) {
      std::lock_guard lk(mu);
      reports.push_back(e ? e->Text() : "up");
    };
    auto [c, cancel] = platform::WithCancel(platform::Context::Background());
    stop = cancel;
    (void)tasks.Go("run", [this, c = c] { dev->Run(c); });
  }
  void TearDown() override {
    if (stop) stop();
    tasks.Wait();
  }
  hap::Characteristic& on(int i) { return *dev->Accessory->Services[i + 1]->Chars[1]; }
  bool onIs(int i, bool v) { return on(i).Value() == hap::Value(v); }
  bool up() {
    return eventually([&] { return dev->Accessory->Reachable(); });
  }

  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  driver::testing::testIDs ids;
  fakeHub hub;
  std::shared_ptr<Device> dev;
  std::mutex mu;
  std::vector<std::string> reports;  // guarded by mu
  platform::CancelFunc stop;
  platform::TaskGroup tasks;
};

TEST_F(HarmonyRun, WritesStartActivitiesAndTheHubsChangesShow) {
  hub.current = "102";
  start();
  ASSERT_TRUE(up());
  EXPECT_TRUE(eventually([&] { return onIs(1, true); }));
  EXPECT_TRUE(onIs(0, false));
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(reports, std::vector<std::string>{"up"});
  }
  // Turning off a switch that is already off sends nothing.
  ASSERT_TRUE(on(0).OnWrite(hap::Value(false)));
  EXPECT_TRUE(hub.Calls("harmony.activityengine?runactivity").empty());
  // A on while B runs: A starts, only A's switch is on.
  ASSERT_TRUE(on(0).OnWrite(hap::Value(true)));
  EXPECT_TRUE(onIs(0, true));
  EXPECT_TRUE(onIs(1, false));
  // A off: everything off.
  ASSERT_TRUE(on(0).OnWrite(hap::Value(false)));
  EXPECT_TRUE(onIs(0, false));
  auto runs = hub.Calls("harmony.activityengine?runactivity");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["hbus"]["params"]["activityId"], "101");
  EXPECT_EQ(runs[1]["hbus"]["params"]["activityId"], "-1");
  // The hub's own changes: 102 started with its remote, then all off.
  hub.Send(fakeHub::digest("102", 2));
  EXPECT_TRUE(eventually([&] { return onIs(1, true); }));
  hub.Send(fakeHub::digest("102", 0));
  EXPECT_TRUE(eventually([&] { return onIs(1, false); }));
  EXPECT_EQ(dev->current(), "-1");
  // Provisioning was not needed: the saved entry had both values.
  EXPECT_TRUE(hub.provisions.empty());
}

TEST_F(HarmonyRun, AFailingStartFailsTheWriteAndKeepsTheSwitches) {
  start();
  ASSERT_TRUE(up());
  hub.failCode = 401;
  auto w = on(0).OnWrite(hap::Value(true));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "harmony: hub said 401 Unauthorized");
  EXPECT_TRUE(onIs(0, false));
}

TEST_F(HarmonyRun, NotConnectedWritesFailAndSessionsComeBack) {
  hub.refuse = true;
  start("");
  // Provisioned once; the dial fails, is reported and logged with the hub
  // and the step that failed.
  const std::string host = hub.NewClient().Host;
  ASSERT_TRUE(log.WaitFor("harmony: hub at " + host + ": connecting: fake hub: refused"));
  auto w = on(0).OnWrite(hap::Value(true));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "harmony: the hub isn't connected");
  EXPECT_EQ(dev->hub().Domain, "svcs.myharmony.com");
  {
    std::lock_guard lk(hub.mu);
    hub.refuse = false;
  }
  // 15 s later a new session, without provisioning again.
  ASSERT_TRUE(eventually([&] {
    clock.Advance(kRetry);
    return hub.Connects() >= 1 && dev->Accessory->Reachable();
  }));
  EXPECT_EQ(hub.provisions.size(), 1u);
  // A dropped connection: not reachable, and again 15 s later.
  hub.Drop();
  ASSERT_TRUE(eventually([&] { return !dev->Accessory->Reachable(); }));
  ASSERT_TRUE(log.WaitFor("harmony: hub at " + host + ": the connection ended: "));
  ASSERT_TRUE(eventually([&] {
    clock.Advance(kRetry);
    return hub.Connects() >= 2 && dev->Accessory->Reachable();
  }));
  EXPECT_EQ(hub.provisions.size(), 1u);
  std::lock_guard lk(mu);
  EXPECT_EQ(reports.front(), "hub at " + host + ": connecting: fake hub: refused");
}

TEST_F(HarmonyRun, PingsEveryFiftySeconds) {
  start();
  ASSERT_TRUE(up());
  ASSERT_TRUE(eventually([&] { return clock.Pending() >= 1; }));
  clock.Advance(kPingEvery);
  EXPECT_TRUE(hub.WaitPings(1));
}

TEST_F(HarmonyRun, ASessionWithNoTaskToReadItEndsAtOnce) {
  platform::testing::FailTaskStarts(1, "harmony reader");
  start();
  const std::string host = hub.NewClient().Host;
  ASSERT_TRUE(log.WaitFor("harmony: hub at " + host + ": connecting: no task to read it"));
  platform::testing::FailTaskStarts(0);
  EXPECT_FALSE(dev->Accessory->Reachable());
}

}  // namespace
}  // namespace brivanta::drivers::harmony
