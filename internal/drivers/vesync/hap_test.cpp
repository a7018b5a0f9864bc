/*
 * Runs the device against a fake cloud, mostly through its characteristics' write handlers and
 * Poll, and compares characteristic values, recorded requests and log lines. Time comes from a
 * fake clock, so deadlines of seconds and polls minutes apart pass when a test advances it. The
 * tests with threads first wait until a request has arrived or a timer is armed and only then move
 * the clock, which fixes the order of events. Fields of the fake cloud are changed under its mutex
 * while the device is in use.
 */
#include "internal/drivers/vesync/hap.h"
#include "platform/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/vesync/fake_cloud_test.h"
#include "pellow/hap/status.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::vesync {
namespace {

namespace hap = pellow::hap;
using nlohmann::json;

TEST(VeSyncArithmetic, LevelsTargetsFirmware) {
  struct lv {
    double percent;
    int max, want;
  };
  // 50% of 2 is exactly 1 and must not spill over into level 2, while 51% is 1.02 and does. 0.1%
  // of 9 is 0.009, which still gives the lowest level.
  for (const lv& t : {lv{1, 9, 1}, lv{50, 9, 5}, lv{100, 9, 9}, lv{50, 2, 1}, lv{51, 2, 2}, lv{30, 2, 1}, lv{0.1, 9, 1}}) {
    EXPECT_EQ(mistLevel(t.percent, t.max), t.want) << t.percent << " of " << t.max;
  }
  const Model m = *ModelFor("LUH-A602S");
  EXPECT_EQ(targetPercent(45.4, m), 45);
  EXPECT_EQ(targetPercent(45.5, m), 46);
  // This model's range is 30 to 80, so 10 and 95 land on its ends.
  EXPECT_EQ(targetPercent(10, m), 30);
  EXPECT_EQ(targetPercent(95, m), 80);
  EXPECT_EQ(firmwareOf("1.2.3.4"), "1.2.3.4");
  EXPECT_EQ(firmwareOf("2.0.11"), "2.0.11");
  EXPECT_EQ(firmwareOf("1.2"), "1.0.0");
  EXPECT_EQ(firmwareOf("v1.2.3"), "1.0.0");
  EXPECT_EQ(firmwareOf(""), "1.0.0");
}

class VeSyncAccessory : public ::testing::Test {
 protected:
  // The client is filled in first, because the humidifier made below holds a pointer to it. The
  // fixture's client and clock therefore have to outlive the device.
  void make(const char* type) {
    c.PasswordMD5 = PasswordMD5("password");
    c.Clock = &clock;
    c.Where = cloud.Where();
    const Humidifier h{&c, Device{.CID = "c1", .Name = "Bedroom", .Type = type, .Firmware = "1.0.9"}, *ModelFor(type)};
    auto d = NewDevice(h, ids, log.Func(), clock, tasks);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
  }
  // Service 0 is the accessory information, 1 the humidifier and 2 the humidity sensor.
  std::shared_ptr<hap::Characteristic> ch(int svc, const char* type) { return dev->Accessory->Services.at(svc)->Char(type); }
  double num(int svc, const char* type) { return hap::toFloat(hap::Input(ch(svc, type)->Value())).first; }
  void status(const std::string& raw) {
    std::lock_guard lk(cloud.mu);
    cloud.statusWhat = raw;
  }
  // Polls and commands go to the same path, so status requests are filtered out by method. What
  // remains is in the order the cloud received it.
  std::vector<json> sent() {
    std::vector<json> out;
    for (const auto& s : cloud.at("/cloud/v2/deviceManaged/bypassV2")) {
      if (s.body["payload"]["method"] != "getHumidifierStatus") out.push_back(s.body["payload"]);
    }
    return out;
  }

  testing::fakeCloud cloud;
  platform::testing::FakeClock clock;
  Client c;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::shared_ptr<HomeDevice> dev;
  const platform::Context ctx = platform::Context::Background();
  platform::TaskGroup tasks;  // last: the writes' relays end before the rest goes
};

TEST_F(VeSyncAccessory, ServicesAndFirstValues) {
  make("LUH-A602S-WUS");
  ASSERT_EQ(dev->Accessory->Services.size(), 3u);
  auto hum = dev->Accessory->Services.at(1);
  EXPECT_EQ(hum->Type, "BD");
  EXPECT_TRUE(hum->Primary);
  EXPECT_EQ(hum->Chars.size(), 8u);
  EXPECT_EQ(dev->Accessory->Services.at(2)->Type, "82");
  EXPECT_EQ(ch(1, "B4")->ValidValues, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(num(1, "B4"), 1);
  EXPECT_EQ(num(1, "CA"), 30);
  EXPECT_EQ(*ch(1, "CA")->Max, 80);
  // A device whose status never arrived keeps its first values.
  status("{}");
  // Three misses raise the fault on a device that has been read before; four don't here, as Update
  // returns early without a first status.
  for (int i = 0; i < 4; ++i) dev->Poll(ctx);
  EXPECT_EQ(num(2, "77"), 0);
  EXPECT_EQ(num(1, "B0"), 0);
}

TEST_F(VeSyncAccessory, StatusToCharacteristics) {
  make("LUH-A602S-WUS");
  status(R"({"enabled":true,"humidity":41,"mist_virtual_level":5,"mode":"manual","target_humidity":55})");
  dev->Poll(ctx);
  EXPECT_EQ(num(1, "B0"), 1);
  EXPECT_EQ(num(1, "B3"), 2);
  EXPECT_EQ(num(1, "10"), 41);
  EXPECT_EQ(num(2, "10"), 41);
  EXPECT_EQ(num(1, "CA"), 55);
  // Level 5 of 9 as a percentage, compared loosely because it isn't a whole number.
  EXPECT_NEAR(num(1, "29"), 500.0 / 9, 1e-9);
  EXPECT_EQ(num(1, "B5"), 100);
  // Target 0 keeps the threshold; an empty tank idles.
  status(R"({"enabled":true,"humidity":41,"mist_virtual_level":5,"water_lacks":true,"target_humidity":0})");
  dev->Poll(ctx);
  EXPECT_EQ(num(1, "CA"), 55);
  EXPECT_EQ(num(1, "B3"), 1);
  EXPECT_EQ(num(1, "B5"), 0);
  // The level is still reported as 5, but a unit that is off must show speed 0 and the inactive
  // state.
  status(R"({"enabled":false,"mist_virtual_level":5})");
  dev->Poll(ctx);
  EXPECT_EQ(num(1, "B3"), 0);
  EXPECT_EQ(num(1, "29"), 0);
}

TEST_F(VeSyncAccessory, WritesReachTheCloudAndFailuresAreReported) {
  make("LUH-D301S-WEU");  // Dual200S, mist levels 1 and 2
  // Each write returns once the cloud has answered, so the next finds an empty queue and none are
  // merged. 30% of 2 levels sends two commands, the mode and level 1; the other three writes send
  // one each, five in all.
  ASSERT_TRUE(ch(1, "29")->OnWrite(hap::Value(30.0)));
  ASSERT_TRUE(ch(1, "29")->OnWrite(hap::Value(0.0)));
  ASSERT_TRUE(ch(1, "CA")->OnWrite(hap::Value(45.5)));
  ASSERT_TRUE(ch(1, "B0")->OnWrite(hap::Value(std::int64_t{1})));
  const auto s = sent();
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0]["method"], "setHumidityMode");
  EXPECT_EQ(s[0]["data"], json({{"mode", "manual"}}));
  EXPECT_EQ(s[1]["data"], json({{"id", 0}, {"level", 1}, {"type", "mist"}}));
  EXPECT_EQ(s[2]["data"], json({{"enabled", false}, {"id", 0}}));
  EXPECT_EQ(s[3]["data"], json({{"target_humidity", 46}}));
  EXPECT_EQ(s[4]["data"], json({{"enabled", true}, {"id", 0}}));

  // A refused command is Home's answer, not a success.
  {
    std::lock_guard lk(cloud.mu);
    // From here on the cloud answers commands with a refusal of its own, not a failed connection.
    cloud.inner = {{"code", -1}, {"msg", "device offline"}};
  }
  auto w = ch(1, "29")->OnWrite(hap::Value(100.0));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "vesync: -1 device offline");
  EXPECT_EQ(sent().size(), 6u);  // the mode failed; the level was dropped
  EXPECT_TRUE(log.Has("vesync c1: setHumidityMode: vesync: -1 device offline"));
}

// Home gives up on a write that takes long: one the cloud sits on (or one
// queued behind such a write) is answered as queued within kAnswerWithin,
// and still reaches the cloud, in order, once it answers.
TEST_F(VeSyncAccessory, SlowCloudAnswersHomeInTime) {
  make("LUH-A602S-WUS");
  {
    std::lock_guard lk(cloud.mu);
    cloud.stalled = true;
  }
  std::optional<platform::Result<void>> first, second;
  std::thread a([&] { first = ch(1, "B0")->OnWrite(hap::Value(std::int64_t{1})); });
  // The power write must be at the cloud before the second thread starts, so the target write is
  // sure to queue behind it.
  cloud.WaitFor("/cloud/v2/deviceManaged/bypassV2", 1);
  std::thread b([&] { second = ch(1, "CA")->OnWrite(hap::Value(50.0)); });
  // Each writer arms its own timer. Advancing before both exist could leave the later one waiting.
  const bool bounded = clock.WaitForTimers(2);
  if (bounded) {
    clock.Advance(kAnswerWithin);
  } else {
    // Without the timers only the cloud's answer can free the writers, so it is released to let
    // the joins finish.
    cloud.Release();
  }
  a.join();
  b.join();
  cloud.Release();
  // Checked after the joins: a fatal assertion returns from the test, and destroying a thread that
  // can still be joined ends the program.
  ASSERT_TRUE(bounded) << "the writes wait for the cloud unbounded";
  EXPECT_TRUE(*first);
  EXPECT_TRUE(*second);
  // The writers were answered before their commands were carried out, so the test waits for both
  // requests before reading them.
  cloud.WaitFor("/cloud/v2/deviceManaged/bypassV2", 2);
  const auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]["data"], json({{"enabled", true}, {"id", 0}}));
  EXPECT_EQ(s[1]["data"], json({{"target_humidity", 50}}));
}

// Home writes one request's characteristics one after another: a write
// that comes while the cloud still sits on an earlier one past its time is
// answered as queued at once, so the request as a whole is answered within
// kAnswerWithin rather than that much per characteristic.
TEST_F(VeSyncAccessory, AStalledCloudDelaysARequestOnce) {
  make("LUH-A602S-WUS");
  {
    std::lock_guard lk(cloud.mu);
    cloud.stalled = true;
  }
  std::optional<platform::Result<void>> first, second;
  // Read by the test's thread while the other one may be writing it.
  std::atomic<bool> done{false};
  std::thread home([&] {
    first = ch(1, "B0")->OnWrite(hap::Value(std::int64_t{1}));
    second = ch(1, "CA")->OnWrite(hap::Value(50.0));
    done = true;
  });
  cloud.WaitFor("/cloud/v2/deviceManaged/bypassV2", 1);
  ASSERT_TRUE(clock.WaitForTimers(1));
  // This uses up the relay's whole deadline. The second write then has exactly zero time left and
  // returns without arming a timer.
  clock.Advance(kAnswerWithin);
  // Either the request is answered, or its second write arms a wait of its own.
  while (!done && clock.Pending() == 0) std::this_thread::yield();
  const bool waitedAgain = !done;
  // Frees a second write that did wait, so a failure shows up as a failed check and not as a hang.
  if (waitedAgain) clock.Advance(kAnswerWithin);
  home.join();
  cloud.Release();
  EXPECT_FALSE(waitedAgain) << "the second write waited its own time behind the stalled first";
  EXPECT_TRUE(*first);
  EXPECT_TRUE(*second);
  cloud.WaitFor("/cloud/v2/deviceManaged/bypassV2", 2);
  const auto s = sent();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0]["data"], json({{"enabled", true}, {"id", 0}}));
  EXPECT_EQ(s[1]["data"], json({{"target_humidity", 50}}));
}

TEST_F(VeSyncAccessory, MissingDeviceFaultsAndRefuses) {
  make("LUH-A603S-WUS");
  status(R"({"powerSwitch":1,"humidity":40,"virtualLevel":1})");
  // One good poll first, since the fault isn't shown before a status has been read.
  dev->Poll(ctx);
  {
    std::lock_guard lk(cloud.mu);
    cloud.status = 503;
  }
  for (int i = 0; i < 3; ++i) {
    // Checked before each poll, so the fault is still 0 after none, one and two misses; the third
    // raises it.
    EXPECT_EQ(num(2, "77"), 0) << i;
    dev->Poll(ctx);
  }
  EXPECT_EQ(num(2, "77"), 1);
  // Three failed polls, yet a single line, logged at the third.
  EXPECT_EQ(log.All(), "vesync c1: vesync: /cloud/v2/deviceManaged/bypassV2: HTTP 503\n");
  auto w = ch(1, "B0")->OnWrite(hap::Value(std::int64_t{0}));
  ASSERT_FALSE(w);
  EXPECT_EQ(hap::toStatus(w.error()).Code, hap::kUnableToCommunicate);
  {
    std::lock_guard lk(cloud.mu);
    cloud.status = 200;
  }
  // One good answer resets the count, which clears the fault and lets writes through again.
  dev->Poll(ctx);
  EXPECT_EQ(num(2, "77"), 0);
  EXPECT_TRUE(ch(1, "B0")->OnWrite(hap::Value(std::int64_t{0})));
  // This model's commands use other field names than those in the tests above, just as its status
  // does.
  EXPECT_EQ(sent().back()["data"], json({{"powerSwitch", 0}, {"switchIdx", 0}}));
}

TEST_F(VeSyncAccessory, DailyLimitFaultsAtOnceAndLogsOnce) {
  make("LUH-A602S-WUS");
  status(R"({"enabled":true,"humidity":40})");
  dev->Poll(ctx);
  {
    std::lock_guard lk(cloud.mu);
    cloud.raw = R"({"code":-16906000,"msg":"limit"})";
  }
  dev->Poll(ctx);
  // A single rate-limited answer is enough, where the 503 answers took three.
  EXPECT_EQ(num(2, "77"), 1);
  dev->Poll(ctx);
  EXPECT_EQ(log.All(),
            "vesync c1: VeSync's daily request limit for the account is used up; asking again every 15m0s until it answers\n");
  // Refused on the device's own count of misses, without asking the cloud.
  EXPECT_FALSE(ch(1, "CA")->OnWrite(hap::Value(50.0)));
  {
    std::lock_guard lk(cloud.mu);
    cloud.raw.clear();
  }
  dev->Poll(ctx);
  EXPECT_EQ(num(2, "77"), 0);
}

TEST_F(VeSyncAccessory, RunPollsOnTheClock) {
  make("LUH-A602S-WUS");
  status(R"({"enabled":true,"humidity":40})");
  std::mutex mu;
  std::condition_variable cv;
  int polls = 0;
  // Called from the thread in Run after a poll, hence the lock around the counter.
  dev->Report = [&](const std::optional<platform::Error>&) {
    std::lock_guard lk(mu);
    ++polls;
    cv.notify_all();
  };
  auto waitPolls = [&](int n) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return polls >= n; });
  };
  auto [runCtx, cancel] = platform::WithCancel(ctx);
  std::thread run([&, rc = runCtx] { dev->Run(rc); });
  waitPolls(1);
  // The report comes before Run arms its next timer. Moving the clock too early would pass the
  // moment by, and the awaited poll would not come.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(kPollEvery);
  waitPolls(2);
  // The daily limit moves the next poll 15 minutes away.
  {
    std::lock_guard lk(cloud.mu);
    cloud.raw = R"({"code":-16906000,"msg":"limit"})";
  }
  ASSERT_TRUE(clock.WaitForTimers(1));
  // The limit is only discovered by this third poll, so that poll still comes after one minute;
  // the timer armed after it is the long one.
  clock.Advance(kPollEvery);
  waitPolls(3);
  ASSERT_TRUE(clock.WaitForTimers(1));
  // One of the 15 minutes passes, enough for the normal interval, and the count must stay at 3.
  clock.Advance(kPollEvery);
  {
    std::lock_guard lk(mu);
    EXPECT_EQ(polls, 3);
  }
  {
    std::lock_guard lk(cloud.mu);
    cloud.raw.clear();
  }
  // The other 14 minutes complete the long wait and bring the fourth poll.
  clock.Advance(kPollLimited - kPollEvery);
  waitPolls(4);
  // Run is blocked waiting for a poke or its context; cancelling ends that wait, and without it
  // the join would not return.
  cancel();
  run.join();
}

}  // namespace
}  // namespace brivanta::drivers::vesync
