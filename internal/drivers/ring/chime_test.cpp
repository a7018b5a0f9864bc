// Ring chimes against the fake cloud on a fake clock: snooze with its wish,
// the play switches, the refusals, and the bound on calls at once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/ring/hap_account.h"
#include "internal/drivers/ring/testing/account_env.h"
#include "pellow/hap/status.h"

namespace brivanta::drivers::ring {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AccountEnv;
using testing::MakeItem;
using testing::StatusOf;
namespace hap = pellow::hap;

std::string chimesJSON(int secondsLeft) {
  return fmt::format(R"({{"chimes":[{{"id":5,"description":"Hall","do_not_disturb":{{"seconds_left":{}}}}}]}})",
                     secondsLeft);
}

class RingChime : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Devices(chimesJSON(0));
    acc_ = env_.Make({MakeItem("chime", "5", "Hall"), MakeItem("chime", "6", "Gone")});
    ASSERT_TRUE(acc_);
  }
  void poll() { ASSERT_TRUE(acc_->PollCameras(platform::Context::Background())); }
  hap::Characteristic& sw(const std::string& id, int which) {
    const chimeSvc& c = acc_->chimes.at("ring:chime:" + id);
    return *(which == 0 ? c.snooze : which == 1 ? c.ding : c.motion)->Char("25");
  }
  std::vector<testing::Seen> calls(const std::string& what) {
    return env_.cloud->Requests(testing::Host::kAPI, "/clients_api/chimes/5/" + what);
  }

  AccountEnv env_;
  std::shared_ptr<Account> acc_;
};

TEST_F(RingChime, WritesRefusedUntilTheDeviceListIsCurrent) {
  for (int which : {0, 1, 2}) {
    SCOPED_TRACE(which);
    EXPECT_EQ(StatusOf(env_.Write(sw("5", which), true)), hap::kUnableToCommunicate);
  }
  env_.tasks.Wait();
  EXPECT_TRUE(env_.cloud->Requests().empty());
  std::lock_guard lk(acc_->mu);
  EXPECT_TRUE(acc_->camWant.empty());
}

TEST_F(RingChime, SnoozeShowsTheWishUntilTheListAgreesOrItLapses) {
  poll();
  auto& snooze = sw("5", 0);
  ASSERT_EQ(StatusOf(env_.Write(snooze, true)), 0);
  env_.tasks.Wait();
  ASSERT_EQ(calls("do_not_disturb").size(), 1u);
  EXPECT_EQ(json::parse(calls("do_not_disturb")[0].body), json({{"time", 1440}}));
  poll();  // the list has no snooze yet
  EXPECT_EQ(snooze.Value(), hap::Value(true));
  env_.Devices(chimesJSON(3600));
  poll();
  EXPECT_EQ(snooze.Value(), hap::Value(true));
  {
    std::lock_guard lk(acc_->mu);
    EXPECT_TRUE(acc_->camWant.empty());  // caught up
  }

  // Ending the snooze sends no body; the list never agrees, so after 60 s
  // Home shows the list's snooze again.
  ASSERT_EQ(StatusOf(env_.Write(snooze, false)), 0);
  env_.tasks.Wait();
  ASSERT_EQ(calls("do_not_disturb").size(), 2u);
  EXPECT_EQ(calls("do_not_disturb")[1].body, "");
  poll();
  EXPECT_EQ(snooze.Value(), hap::Value(false));
  env_.clock.Advance(60s);
  poll();
  EXPECT_EQ(snooze.Value(), hap::Value(true));

  // A chime the list doesn't hold keeps what it shows.
  auto& gone = sw("6", 0);
  gone.SetValue(true);
  poll();
  EXPECT_EQ(gone.Value(), hap::Value(true));
}

TEST_F(RingChime, FailedSnoozeShowsTheListAtOnce) {
  poll();
  auto& snooze = sw("5", 0);
  env_.cloud->Script(testing::Host::kAPI, "POST", "/clients_api/chimes/5/do_not_disturb",
                     platform::http::ServerResponse::Text(500, "busy"));
  ASSERT_EQ(StatusOf(env_.Write(snooze, true)), 0);
  env_.tasks.Wait();
  EXPECT_TRUE(env_.log.Has("ring chime Hall: snooze: ring: HTTP 500 busy"));
  EXPECT_EQ(snooze.Value(), hap::Value(false));
}

TEST_F(RingChime, PlaySwitchesSoundAndTurnOffAfterASecond) {
  poll();
  auto& ding = sw("5", 1);
  auto& motion = sw("5", 2);
  ASSERT_EQ(StatusOf(env_.Write(ding, false)), 0);  // nothing to do
  env_.tasks.Wait();
  EXPECT_TRUE(calls("play_sound").empty());

  ASSERT_EQ(StatusOf(env_.Write(ding, true)), 0);
  ASSERT_EQ(StatusOf(env_.Write(motion, true)), 0);
  env_.tasks.Wait();
  auto played = calls("play_sound");
  ASSERT_EQ(played.size(), 2u);
  std::vector<json> kinds = {json::parse(played[0].body), json::parse(played[1].body)};
  std::sort(kinds.begin(), kinds.end());
  EXPECT_EQ(kinds, (std::vector<json>{{{"kind", "ding"}}, {{"kind", "motion"}}}));
  EXPECT_EQ(ding.Value(), hap::Value(true));
  env_.clock.Advance(999ms);
  EXPECT_EQ(ding.Value(), hap::Value(true));
  env_.clock.Advance(1ms);
  EXPECT_EQ(ding.Value(), hap::Value(false));
  EXPECT_EQ(motion.Value(), hap::Value(false));

  // A failed play is logged; the switch still goes off.
  env_.cloud->Script(testing::Host::kAPI, "POST", "/clients_api/chimes/5/play_sound",
                     platform::http::ServerResponse::Text(500, "mute"));
  ASSERT_EQ(StatusOf(env_.Write(ding, true)), 0);
  env_.tasks.Wait();
  EXPECT_TRUE(env_.log.Has("ring chime Hall: play ding: ring: HTTP 500 mute"));
  env_.clock.Advance(1s);
  EXPECT_EQ(ding.Value(), hap::Value(false));
}

TEST_F(RingChime, CallsAtOnceAreBounded) {
  poll();
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;       // guarded by mu
  bool release = false;  // guarded by mu
  env_.cloud->Route(testing::Host::kAPI, "POST", "/clients_api/chimes/", [&](const platform::http::ServerRequest&) {
    std::unique_lock lk(mu);
    ++waiting;
    cv.notify_all();
    cv.wait_for(lk, 60s, [&] { return release; });
    return platform::http::ServerResponse{204, {}, ""};
  });
  for (int i = 0; i < kChimeCallsAtOnce; ++i) ASSERT_EQ(StatusOf(env_.Write(sw("5", 1 + i % 2), true)), 0);
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 60s, [&] { return waiting == kChimeCallsAtOnce; }));
  }
  // Every slot is taken: one more write of any switch is refused at once.
  EXPECT_EQ(StatusOf(env_.Write(sw("5", 0), true)), hap::kUnableToCommunicate);
  EXPECT_EQ(StatusOf(env_.Write(sw("5", 1), true)), hap::kUnableToCommunicate);
  {
    std::lock_guard lk(mu);
    release = true;
    cv.notify_all();
  }
  env_.tasks.Wait();
  EXPECT_EQ(StatusOf(env_.Write(sw("5", 1), true)), 0);
  env_.tasks.Wait();
  std::lock_guard lk(mu);
  EXPECT_EQ(waiting, kChimeCallsAtOnce + 1);
}

}  // namespace
}  // namespace brivanta::drivers::ring
