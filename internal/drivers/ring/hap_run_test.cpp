// A Ring account's run loop on a fake clock against the fake cloud: the
// device list at once and every 20 s, what three failed reads change, the
// cameras' health lines, and the camera lights and sirens written from Home.
#include <gtest/gtest.h>

#include <condition_variable>

#include <fmt/format.h>

#include "internal/drivers/ring/hap_account.h"
#include "internal/drivers/ring/testing/account_env.h"
#include "pellow/hap/status.h"
#include "platform/testing/held_answer.h"

namespace brivanta::drivers::ring {
namespace {

using namespace std::chrono_literals;
using testing::AccountEnv;
using testing::MakeItem;
using testing::StatusOf;
namespace hap = pellow::hap;

// Camera 101 with its light and siren, camera 102 offline with its light on.
std::string devicesJSON(const std::string& led, const std::string& rssi = "-60", const std::string& cat = "good") {
  return fmt::format(
      R"({{"doorbots":[{{"id":101,"description":"Front","led_status":"{}","siren_status":{{"seconds_remaining":0}},
            "health":{{"rssi":{},"rssi_category":"{}","ac_power":1}}}}],
          "stickup_cams":[{{"id":102,"description":"Yard","led_status":"on","alerts":{{"connection":"offline"}}}}]}})",
      led, rssi, cat);
}

class RingRun : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.cloud->RequireSession(false);  // one request per read
    env_.Devices(devicesJSON("off"));
    acc_ = env_.Make({MakeItem("light", "101", "Front Light"), MakeItem("siren", "101", "Front Siren"),
                      MakeItem("light", "102", "Yard Light"), MakeItem("light", "abc", "Bad Light")});
    ASSERT_TRUE(acc_);
    acc_->Report = [this](const std::optional<platform::Error>& err) {
      std::lock_guard lk(mu_);
      reports_.push_back(!err);
      cv_.notify_all();
    };
  }
  void TearDown() override {
    if (cancel_) cancel_();
    run_.Wait();
  }
  void start() {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    cancel_ = cancel;
    ASSERT_TRUE(run_.Go("account", [a = acc_, ctx] { a->Run(ctx); }));
  }
  // Waits for the n-th report; whether it was a good read.
  bool report(std::size_t n) {
    std::unique_lock lk(mu_);
    EXPECT_TRUE(cv_.wait_for(lk, 60s, [&] { return reports_.size() >= n; })) << reports_.size() << " reports";
    return reports_.size() >= n && reports_[n - 1];
  }
  std::size_t reads() { return env_.cloud->Requests(testing::Host::kAPI, "/clients_api/ring_devices").size(); }
  // The next 20 s tick and its report, once the loop waits for it (the
  // only timer then pending).
  bool tick(std::size_t n) {
    EXPECT_TRUE(env_.clock.WaitForTimers(1));
    env_.clock.Advance(20s);
    return report(n);
  }
  hap::Characteristic& on(const std::string& key) { return *acc_->svc.at(key)->Char("25"); }

  AccountEnv env_;
  std::shared_ptr<Account> acc_;
  platform::CancelFunc cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<bool> reports_;  // guarded by mu_
  platform::TaskGroup run_;
};

TEST_F(RingRun, PollsAtOnceThenEveryTwentySecondsAndThreeFailuresFlipOnline) {
  auto& light = on("ring:light:101");
  // Before the first read the list is not current: no writes.
  EXPECT_FALSE(acc_->online());
  EXPECT_EQ(StatusOf(env_.Write(light, true)), hap::kUnableToCommunicate);
  start();
  ASSERT_TRUE(report(1));
  EXPECT_EQ(reads(), 1u);
  EXPECT_TRUE(acc_->online());
  ASSERT_TRUE(env_.clock.WaitForTimers(1));
  env_.clock.Advance(19s);
  EXPECT_EQ(reads(), 1u);
  env_.clock.Advance(1s);
  ASSERT_TRUE(report(2));
  EXPECT_EQ(reads(), 2u);

  for (int i = 0; i < 3; ++i) {
    env_.cloud->Script(testing::Host::kAPI, "GET", "/clients_api/ring_devices",
                       platform::http::ServerResponse::Text(500, "down"));
  }
  EXPECT_FALSE(tick(3));
  EXPECT_FALSE(tick(4));
  EXPECT_TRUE(acc_->online());  // two in a row still count as current
  EXPECT_EQ(light.Value(), hap::Value(false));
  EXPECT_FALSE(tick(5));
  EXPECT_FALSE(acc_->online());
  EXPECT_TRUE(env_.log.Has("ring cameras: ring: HTTP 500 down"));
  EXPECT_EQ(StatusOf(env_.Write(light, true)), hap::kUnableToCommunicate);
  EXPECT_EQ(env_.cloud->Requests(testing::Host::kAPI, "/clients_api/doorbots/101/floodlight_light_on").size(), 0u);

  ASSERT_TRUE(tick(6));
  EXPECT_TRUE(acc_->online());
  std::lock_guard lk(acc_->mu);
  EXPECT_EQ(acc_->missed, 0);
}

TEST_F(RingRun, HealthIsLoggedOncePerChange) {
  start();
  ASSERT_TRUE(report(1));
  env_.Devices(devicesJSON("off", "-62"));  // only the number moves
  ASSERT_TRUE(tick(2));
  env_.Devices(devicesJSON("off", "-80", "poor"));
  ASSERT_TRUE(tick(3));
  const std::string all = env_.log.All();
  EXPECT_EQ(all,
            "ring camera Front (101): signal -60 dBm (good), on mains\n"
            "ring camera Front (101): signal -80 dBm (poor), on mains\n");
}

TEST_F(RingRun, CameraLightShowsTheWriteUntilRingReportsIt) {
  start();
  ASSERT_TRUE(report(1));
  auto& light = on("ring:light:101");
  auto& siren = on("ring:siren:101");
  EXPECT_EQ(on("ring:light:102").Value(), hap::Value(false));  // on, but the camera is offline
  EXPECT_EQ(StatusOf(env_.Write(on("ring:light:abc"), true)), hap::kInvalidValue);

  ASSERT_EQ(StatusOf(env_.Write(light, true)), 0);
  ASSERT_EQ(StatusOf(env_.Write(siren, true)), 0);
  env_.tasks.Wait();
  EXPECT_EQ(env_.cloud->Requests(testing::Host::kAPI, "/clients_api/doorbots/101/floodlight_light_on").size(), 1u);
  EXPECT_EQ(env_.cloud->Requests(testing::Host::kAPI, "/clients_api/doorbots/101/siren_on").size(), 1u);

  // Ring still says off: Home keeps on.
  ASSERT_TRUE(tick(2));
  EXPECT_EQ(light.Value(), hap::Value(true));
  EXPECT_EQ(siren.Value(), hap::Value(true));
  // Ring reports the light on: its pending write ends. The siren never
  // reports on: at 60 s Home shows Ring's off.
  env_.Devices(devicesJSON("on"));
  ASSERT_TRUE(tick(3));
  EXPECT_EQ(light.Value(), hap::Value(true));
  {
    std::lock_guard lk(acc_->mu);
    EXPECT_FALSE(acc_->camWant.contains("light:101"));
    EXPECT_TRUE(acc_->camWant.contains("siren:101"));
  }
  ASSERT_TRUE(tick(4));
  EXPECT_EQ(siren.Value(), hap::Value(false));

  // Ring refuses to switch the light off: logged, and Home shows on again
  // at once.
  env_.cloud->Script(testing::Host::kAPI, "PUT", "/clients_api/doorbots/101/floodlight_light_off",
                     platform::http::ServerResponse::Text(500, "no"));
  ASSERT_EQ(StatusOf(env_.Write(light, false)), 0);
  env_.tasks.Wait();
  EXPECT_TRUE(env_.log.Has("ring camera 101: light: ring: HTTP 500 no"));
  EXPECT_EQ(light.Value(), hap::Value(true));
}

TEST_F(RingRun, ACloudWritePastItsLimitSaysTheTimeRanOut) {
  start();
  ASSERT_TRUE(report(1));
  // Ring takes the light's request and answers only once the test is done.
  auto held = platform::testing::HeldAnswer::Make();
  env_.cloud->Route(testing::Host::kAPI, "PUT", "/clients_api/doorbots/101/floodlight_light_on",
                    [held](const platform::http::ServerRequest&) {
                      held->Hold();
                      return platform::http::ServerResponse::Text(200, "");
                    });
  const auto letGo = held->ReleaseOnExit();
  ASSERT_EQ(StatusOf(env_.Write(on("ring:light:101"), true)), 0);
  ASSERT_TRUE(held->WaitArrived());
  ASSERT_TRUE(env_.clock.WaitForDueIn(30s));
  env_.clock.Advance(30s);
  ASSERT_TRUE(env_.log.WaitFor("ring camera 101: light: "));
  const std::string line = env_.log.Line("ring camera 101: light: ");
  EXPECT_TRUE(line.ends_with(": context deadline exceeded")) << line;
}

TEST(RingRunHubOnly, ReadsNoDeviceListAndReportsNothing) {
  AccountEnv env;
  auto a = env.Make({MakeItem("contact", "z-door", "Door")});
  ASSERT_TRUE(a);
  bool reported = false;
  a->Report = [&](const std::optional<platform::Error>&) { reported = true; };
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup run;
  ASSERT_TRUE(run.Go("account", [a, ctx = ctx] { a->Run(ctx); }));
  // The location's socket starts: it asks for its ticket.
  ASSERT_TRUE(testing::Eventually(
      [&] { return !env.cloud->Requests(testing::Host::kLocation, "/api/v1/clap/tickets").empty(); }));
  cancel();
  run.Wait();
  EXPECT_EQ(env.cloud->Requests(testing::Host::kAPI, "/clients_api/ring_devices").size(), 0u);
  EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace brivanta::drivers::ring
