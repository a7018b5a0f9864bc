#include "internal/drivers/roborock/hap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/roborock/fake_vacuum_test.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::roborock {
namespace {

namespace hap = pellow::hap;
using testing::kToken;

class RoborockDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    vac.methods["get_status"] = [this](const nlohmann::json&) {
      std::lock_guard lk(mu);
      return nlohmann::json{{"result", nlohmann::json::array({status})}};
    };
    vac.methods["get_consumable"] = [this](const nlohmann::json&) {
      std::lock_guard lk(mu);
      return nlohmann::json{{"result", nlohmann::json::array({{{"filter_work_time", filter}}})}};
    };
    auto d = NewDevice(std::make_shared<Client>("192.0.2.9:54321", kToken, vac.Dial()),
                       {.ID = 77, .Name = "", .Model = "roborock.s5", .Firmware = "3.5.8_004028"}, log.Func(), ids,
                       clock, tasks);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
  }
  void TearDown() override { tasks.Wait(); }
  void setStatus(int state, int battery, int err = 0) {
    std::lock_guard lk(mu);
    status = {{"state", state}, {"battery", battery}, {"error_code", err}};
  }
  std::shared_ptr<hap::Characteristic> ch(std::size_t s, const char* type) {
    return dev->Accessory->Services.at(s)->Char(type);
  }
  template <typename T>
  T val(std::size_t s, const char* type) {
    return std::get<T>(ch(s, type)->Value());
  }

  std::mutex mu;
  nlohmann::json status = {{"state", 8}, {"battery", 90}, {"error_code", 0}};
  std::int64_t filter = 0;
  testing::fakeVacuum vac;
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  driver::testing::testIDs ids;
  platform::TaskGroup tasks;
  std::shared_ptr<HomeDevice> dev;
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(RoborockDevice, TheAccessory) {
  const auto& acc = *dev->Accessory;
  ASSERT_EQ(acc.Services.size(), 4u);
  EXPECT_EQ(acc.Services[1]->IID, 32u);
  EXPECT_EQ(acc.Services[2]->IID, 48u);
  EXPECT_EQ(acc.Services[3]->IID, 64u);
  EXPECT_EQ(val<std::string>(1, "23"), "Robot Vacuum");
  EXPECT_EQ(val<std::string>(2, "23"), "Robot Vacuum Battery");
  EXPECT_EQ(val<std::string>(3, "23"), "Robot Vacuum Filter");
  EXPECT_EQ(val<std::string>(0, "52"), "3.5.8_004028");
  EXPECT_EQ(val<double>(3, "AB"), 100);
  EXPECT_EQ(firmware("beta"), "1.0.0");
  EXPECT_EQ(firmware(""), "1.0.0");
  EXPECT_EQ(firmware("3.5.8"), "3.5.8");
}

TEST_F(RoborockDevice, PollsShowTheVacuum) {
  struct Case {
    int state, battery;
    std::int64_t filter;
    bool on;
    std::int64_t level, charging, low, change;
    double life;
  };
  const Case cases[] = {
      {100, 50, 0, false, 50, 0, 0, 0, 100},     // docked, not charging
      {8, 19, 5400, false, 19, 1, 1, 0, 99},     // charging and low
      {5, 20, 540000, true, 20, 0, 0, 1, 0},     // cleaning, filter spent
      {11, 120, 600000, true, 100, 0, 0, 1, 0},  // held to 100
      {3, -5, 270000, false, 0, 0, 1, 0, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    setStatus(c.state, c.battery);
    {
      std::lock_guard lk(mu);
      filter = c.filter;
    }
    dev->Poll(ctx);
    EXPECT_EQ(val<bool>(1, "25"), c.on);
    EXPECT_EQ(val<std::int64_t>(2, "68"), c.level);
    EXPECT_EQ(val<std::int64_t>(2, "8F"), c.charging);
    EXPECT_EQ(val<std::int64_t>(2, "79"), c.low);
    EXPECT_EQ(val<std::int64_t>(3, "AC"), c.change);
    EXPECT_EQ(val<double>(3, "AB"), c.life);
  }
}

TEST_F(RoborockDevice, FaultsAndMissedPolls) {
  setStatus(5, 50, 5);
  dev->Poll(ctx);
  dev->Poll(ctx);
  setStatus(5, 50, 0);
  dev->Poll(ctx);
  setStatus(5, 50, 5);
  dev->Poll(ctx);
  EXPECT_EQ(log.All(), "roborock 77: the vacuum reports error 5\nroborock 77: the vacuum reports error 5\n");

  std::vector<std::string> reports;
  dev->Report = [&](const std::optional<platform::Error>& e) { reports.push_back(e ? e->Text() : "ok"); };
  vac.methods.erase("get_status");
  for (int i = 0; i < 4; ++i) dev->Poll(ctx);
  EXPECT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[0], "no answer from the vacuum: read udp: i/o timeout");
  // Writes are refused while it doesn't answer.
  auto w = ch(1, "25")->OnWrite(hap::Value(true));
  ASSERT_FALSE(w);
  EXPECT_EQ(hap::toStatus(w.error()).Code, hap::kUnableToCommunicate);
  vac.methods["get_status"] = [this](const nlohmann::json&) {
    std::lock_guard lk(mu);
    return nlohmann::json{{"result", nlohmann::json::array({status})}};
  };
  dev->Poll(ctx);
  EXPECT_EQ(reports.back(), "ok");
  EXPECT_TRUE(log.Has("roborock 77: no answer from the vacuum: read udp: i/o timeout"));
  EXPECT_TRUE(log.Has("roborock 77: answering again"));
  std::size_t n = 0;
  for (std::size_t at = 0; (at = log.All().find("no answer", at)) != std::string::npos; ++at) ++n;
  EXPECT_EQ(n, 1u);  // the third failure alone is logged
}

TEST_F(RoborockDevice, OnlyTheLatestWishIsSent) {
  // The first command holds the vacuum until the test lets it go.
  std::mutex gate;
  std::condition_variable cv;
  bool started = false, go = false;
  vac.methods["app_start"] = [&](const nlohmann::json&) {
    std::unique_lock lk(gate);
    started = true;
    cv.notify_all();
    cv.wait(lk, [&] { return go; });
    return nlohmann::json{{"result", {"ok"}}};
  };
  vac.methods["app_pause"] = [](const nlohmann::json&) { return nlohmann::json{{"result", {"ok"}}}; };
  vac.methods["app_charge"] = [](const nlohmann::json&) { return nlohmann::json{{"result", {"ok"}}}; };
  setStatus(8, 90);
  dev->Poll(ctx);
  ASSERT_TRUE(ch(1, "25")->OnWrite(hap::Value(true)));
  {
    std::unique_lock lk(gate);
    cv.wait(lk, [&] { return started; });
  }
  ch(1, "25")->store(true);  // as the server keeps a written value
  for (bool on : {false, true, false, true, false}) ASSERT_TRUE(ch(1, "25")->OnWrite(hap::Value(on)));
  {
    std::lock_guard lk(gate);
    go = true;
  }
  cv.notify_all();
  tasks.Wait();
  std::vector<std::string> methods;
  for (const auto& r : vac.Requests()) methods.push_back(r["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"get_status", "get_consumable", "app_start", "app_pause", "app_charge"}));
  std::size_t asked = 0;
  for (std::size_t at = 0; (at = log.All().find("Home asked", at)) != std::string::npos; ++at) ++asked;
  EXPECT_EQ(asked, 6u);
  EXPECT_TRUE(clock.DueIn(kPollAfterCommand));  // the poll after the command
}

TEST_F(RoborockDevice, RunPollsOnTicksAndWakes) {
  auto [rctx, cancel] = platform::WithCancel(ctx);
  platform::TaskGroup run;
  (void)run.Go("run", [this, c = rctx] { dev->Run(c); });
  auto polls = [&] {
    int n = 0;
    for (const auto& r : vac.Requests()) n += r["method"] == "get_status";
    return n;
  };
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_EQ(polls(), 1);
  EXPECT_TRUE(clock.DueIn(kPollEvery));
  clock.Advance(kPollEvery);
  for (int i = 0; i < 5000 && polls() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(polls(), 2);
  cancel();
  run.Wait();
}

}  // namespace
}  // namespace brivanta::drivers::roborock
