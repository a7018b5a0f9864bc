// A Ring location's mode and an intercom against the fake cloud on a fake
// clock: mode writes with their hold and the polls that race them, the
// intercom's unlock and its doorbell's presses from push.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>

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

// The battery text goes into the JSON as it stands, so a string value brings its own quotes:
// "\"55\"" becomes a JSON string, while "null" becomes a JSON null. The doubled braces are fmt's
// escapes for single ones.
std::string intercomJSON(const std::string& battery) {
  return fmt::format(
      R"({{"other":[{{"id":301,"description":"Gate","kind":"intercom_handset_audio","battery_life":{}}}]}})", battery);
}

// Counts the events a characteristic sends, as a server would queue them.
struct eventCount final : hap::EventSink {
  // Both overloads below add to this one count, so a test needn't know which of the two an event
  // goes through.
  std::atomic<int> n{0};
  void notify(hap::Characteristic&, const hap::conn*) override { ++n; }
  void notifyValue(hap::Characteristic&, const hap::conn*, hap::Value, bool) override { ++n; }
};

class RingMore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cloud is filled before the account is made, yet the mode stays unknown until a test
    // calls poll().
    env_.Devices(intercomJSON("\"55\""));
    env_.cloud->SetMode("L1", "home");
    // The id "gate-x" is not a decimal number; the unlock test writes to it to see the refusal.
    acc_ = env_.Make({MakeItem("mode", "L1", "Home Mode"), MakeItem("intercom", "301", "Gate"),
                      MakeItem("intercom", "gate-x", "Odd Gate")});
    ASSERT_TRUE(acc_);
  }
  // One call reads the device list, then the modes, then updates the values. A failed ASSERT here
  // only leaves this helper, and the test goes on.
  void poll() { ASSERT_TRUE(acc_->PollCameras(platform::Context::Background())); }
  // A missing key makes at() throw, and a value of another type makes std::get throw, so a wrong
  // setup can't pass as a 0.
  std::int64_t num(const std::string& key, std::string_view type) {
    return std::get<std::int64_t>(acc_->svc.at(key)->Char(type)->Value());
  }
  hap::Characteristic& ch(const std::string& key, std::string_view type) { return *acc_->svc.at(key)->Char(type); }
  // Polls GET this same path, so the method has to tell the writes apart.
  std::vector<testing::Seen> modePuts() {
    std::vector<testing::Seen> out;
    for (const auto& s : env_.cloud->Requests(testing::Host::kLocation, "/api/v1/mode/location/L1")) {
      if (s.method == "POST") out.push_back(s);
    }
    return out;
  }

  // Declared before acc_, so the fixture lets go of the account before the environment is
  // destroyed.
  AccountEnv env_;
  std::shared_ptr<Account> acc_;
};

TEST_F(RingMore, ModeWriteHoldsTheTargetUntilRingTakesIt) {
  const std::string key = "ring:mode:L1";
  // Unknown until the first poll: disarmed, and writes refused.
  EXPECT_EQ(num(key, "66"), 3);
  EXPECT_EQ(StatusOf(env_.Write(ch(key, "67"), std::int64_t{1})), hap::kUnableToCommunicate);
  poll();
  // Home is 0 here, away 1 and disarmed 3. The 2 written below, HomeKit's night, is refused.
  EXPECT_EQ(num(key, "66"), 0);
  EXPECT_EQ(num(key, "67"), 0);
  EXPECT_EQ(StatusOf(env_.Write(ch(key, "67"), std::int64_t{2})), hap::kInvalidValue);

  ASSERT_EQ(StatusOf(env_.Write(ch(key, "67"), std::int64_t{3})), 0);
  EXPECT_EQ(num(key, "67"), 3);  // at once
  env_.tasks.Wait();
  ASSERT_EQ(modePuts().size(), 1u);
  EXPECT_EQ(json::parse(modePuts()[0].body), json({{"mode", "disarmed"}}));
  // No poll ran since the write, so the current state moved because Ring took the POST.
  EXPECT_EQ(num(key, "66"), 3);
  EXPECT_EQ(num(key, "67"), 3);

  // Ring refuses: logged, the hold dropped, the target back to the mode.
  env_.cloud->Script(testing::Host::kLocation, "POST", "/api/v1/mode/location/L1",
                     platform::http::ServerResponse::Text(500, "nope"));
  ASSERT_EQ(StatusOf(env_.Write(ch(key, "67"), std::int64_t{1})), 0);
  env_.tasks.Wait();
  EXPECT_TRUE(env_.log.Has("ring Home Mode: ring: HTTP 500 nope"));
  EXPECT_EQ(num(key, "67"), 3);

  // A poll while a write is on its way reads the old mode: the current
  // state follows it, the target holds what Home wrote. Once Ring took the
  // write both show it, until a poll reads otherwise.
  std::promise<void> go;
  // Shared because the handler must be copyable, which a plain std::future is not. Its wait is
  // capped at 60 s of real time, so a failing test doesn't hang.
  auto released = go.get_future().share();
  env_.cloud->Route(testing::Host::kLocation, "POST", "/api/v1/mode/location/L1",
                    [released](const platform::http::ServerRequest&) {
                      (void)released.wait_for(60s);
                      return platform::http::ServerResponse{200, {}, ""};
                    });
  ASSERT_EQ(StatusOf(env_.Write(ch(key, "67"), std::int64_t{1})), 0);
  // The handler above only answers and stores no mode, so this read, like the last one below,
  // still gets "disarmed", which is 3.
  poll();
  EXPECT_EQ(num(key, "66"), 3);
  EXPECT_EQ(num(key, "67"), 1);
  // Has to come before Wait(), which would otherwise last until the handler's own 60 s are over.
  go.set_value();
  env_.tasks.Wait();
  EXPECT_EQ(num(key, "66"), 1);
  EXPECT_EQ(num(key, "67"), 1);
  poll();  // Ring still says disarmed
  EXPECT_EQ(num(key, "66"), 3);
  EXPECT_EQ(num(key, "67"), 3);
}

// The call's limit runs on the fake clock while the handler waits in real time, so advancing the
// clock ends the call with its answer still held.
TEST_F(RingMore, ModeCallEndsAfterThirtySeconds) {
  poll();
  const std::string key = "ring:mode:L1";
  std::promise<void> go;
  auto released = go.get_future().share();
  env_.cloud->Route(testing::Host::kLocation, "POST", "/api/v1/mode/location/L1",
                    [released](const platform::http::ServerRequest&) {
                      (void)released.wait_for(60s);
                      return platform::http::ServerResponse{200, {}, ""};
                    });
  ASSERT_EQ(StatusOf(env_.Write(ch(key, "67"), std::int64_t{1})), 0);
  // The clock may move only after the POST has arrived; advanced earlier, the 30 s could pass
  // before the call began.
  ASSERT_TRUE(testing::Eventually([&] { return !modePuts().empty(); }));
  env_.clock.Advance(30s);
  env_.tasks.Wait();
  // Released only after the task has ended, so the end can't have come from the 200.
  go.set_value();
  EXPECT_TRUE(env_.log.WaitFor("ring Home Mode: "));
  EXPECT_EQ(num(key, "67"), 0);  // back to the mode Ring reports
}

// The GET starts before the write and is answered after it. Its "home" is therefore older than the
// written "away" and must not replace it.
TEST_F(RingMore, PollOverlappingAWriteKeepsTheWrittenMode) {
  poll();
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> once{false};
  env_.cloud->Route(testing::Host::kLocation, "GET", "/api/v1/mode/location/L1",
                    [&, released](const platform::http::ServerRequest&) {
                      // Only the first GET signals and waits. A second set_value on the same
                      // promise would throw.
                      if (!once.exchange(true)) {
                        entered.set_value();
                        (void)released.wait_for(60s);
                      }
                      platform::http::ServerResponse r;
                      r.headers = {{"Content-Type", "application/json"}};
                      r.body = R"({"mode":"home"})";
                      return r;
                    });
  // A group of its own, so that env_.tasks.Wait() below waits for the write and not for the held
  // poll. Being declared after the promises, it is destroyed, and waits for its task, while they
  // still exist.
  platform::TaskGroup poller;
  ASSERT_TRUE(poller.Go("poll", [a = acc_] { a->pollModes(platform::Context::Background()); }));
  // The write may start only once the GET is inside the handler, or the two would not overlap.
  ASSERT_EQ(entered.get_future().wait_for(60s), std::future_status::ready);
  ASSERT_EQ(StatusOf(env_.Write(ch("ring:mode:L1", "67"), std::int64_t{1})), 0);
  env_.tasks.Wait();
  release.set_value();
  poller.Wait();
  std::lock_guard lk(acc_->mu);
  EXPECT_EQ(acc_->modes.at("L1"), "away");
}

TEST_F(RingMore, IntercomUnlocksForFiveSecondsOnceRingOpens) {
  poll();
  const std::string key = "ring:intercom:301";
  EXPECT_EQ(StatusOf(env_.Write(ch("ring:intercom:gate-x", "1E"), std::int64_t{0})), hap::kInvalidValue);

  ASSERT_EQ(StatusOf(env_.Write(ch(key, "1E"), std::int64_t{0})), 0);
  env_.tasks.Wait();
  EXPECT_EQ(env_.cloud->Requests(testing::Host::kAPI, "/commands/v1/devices/301/device_rpc").size(), 1u);
  EXPECT_TRUE(env_.log.Has("ring Gate: unlocked from Home"));
  EXPECT_EQ(num(key, "1D"), 0);
  EXPECT_EQ(num(key, "1E"), 0);
  // Exactly 5 s still counts as unlocked; 10 ms later both values are back to locked, with no poll
  // in between.
  env_.clock.Advance(5s);
  EXPECT_EQ(num(key, "1D"), 0);
  env_.clock.Advance(10ms);
  EXPECT_EQ(num(key, "1D"), 1);
  EXPECT_EQ(num(key, "1E"), 1);

  // Ring can't open it: logged, and it shows locked at once.
  env_.cloud->Script(testing::Host::kAPI, "PUT", "/commands/v1/devices/301/device_rpc",
                     platform::http::ServerResponse::Text(500, "stuck"));
  ASSERT_EQ(StatusOf(env_.Write(ch(key, "1E"), std::int64_t{0})), 0);
  env_.tasks.Wait();
  EXPECT_TRUE(env_.log.Has("ring Gate: unlock: ring: HTTP 500 stuck"));
  EXPECT_EQ(num(key, "1D"), 1);
  EXPECT_EQ(num(key, "1E"), 1);
  ASSERT_EQ(StatusOf(env_.Write(ch(key, "1E"), std::int64_t{1})), 0);
}

TEST_F(RingMore, IntercomBattery) {
  struct Case {
    const char* battery;
    std::int64_t level, low;
  };
  // Low begins below 20: 19 gives 1 and 20 gives 0. A null battery shows as 100 and not low.
  const Case cases[] = {{"null", 100, 0}, {"\"19\"", 19, 1}, {"\"20\"", 20, 0}};
  const ServicePtr& bat = acc_->bat.at("ring:intercom:301");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.battery);
    env_.Devices(intercomJSON(c.battery));
    poll();
    EXPECT_EQ(std::get<std::int64_t>(bat->Char("68")->Value()), c.level);
    EXPECT_EQ(std::get<std::int64_t>(bat->Char("79")->Value()), c.low);
  }
}

TEST_F(RingMore, DoorbellPressesFromPush) {
  eventCount sink;
  auto bell = acc_->extra.at("ring:intercom:301/doorbell")->Char("73");
  bell->bind(&sink, 9);
  const auto t0 = env_.clock.Now();
  // The time is an argument, so the fake clock needn't move. True doesn't mean that an event went
  // out: the press at 10 s returns true and sends none.
  EXPECT_TRUE(acc_->pressBell(301, t0));
  EXPECT_EQ(sink.n, 1);
  EXPECT_TRUE(acc_->pressBell(301, t0 + 10s));  // swallowed, and the last press stays
  EXPECT_EQ(sink.n, 1);
  // The gap counts from the last press that was sent: 15 s after t0, though only 5 s after the
  // swallowed one.
  EXPECT_TRUE(acc_->pressBell(301, t0 + 15s));
  EXPECT_EQ(sink.n, 2);
  EXPECT_FALSE(acc_->pressBell(999, t0));
  // The characteristic lives on in the account while the sink ends with this scope, so it must be
  // unbound first.
  bell->unbind(&sink);
}

}  // namespace
}  // namespace brivanta::drivers::ring
