/*
 * Tests the watch at three levels. A scripted bridge and a fake clock check what Refresh stores
 * and logs, when a pending move ends and when Run reads. A bridge that holds its verdict back
 * checks how long Move waits. Last, NewWatch is run against a fake Hue bridge, with a given
 * transport and with the client's own. Moves run on tasks of the watch, so whatever those tasks
 * touch is declared before the watch and destroyed after it.
 */
#include "internal/drivers/hue/zigbee/watch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "internal/drivers/hue/light/fake_bridge.h"
#include "platform/file.h"
#include "platform/net/testnet.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::hue::zigbee {
namespace {

using namespace std::chrono;
using light::Zigbee;
using platform::Context;
using platform::Result;

constexpr const char* kID = "hue:001788FFFE000001";

// A bridge the test scripts call by call.
class ScriptedBridge final : public Bridge {
 public:
  // Shared with the test, because the watch owns the bridge itself and gives no way back to it. mu
  // is needed since moves and Run call the bridge from other tasks.
  struct State {
    std::mutex mu;
    Result<Zigbee> reading = Zigbee{"zc-1", 15, false};
    // A default Result<void> is a success, so moves are accepted until a test sets a failure.
    Result<void> move;
    int reads = 0;
    std::vector<int> moves;
  };
  explicit ScriptedBridge(std::shared_ptr<State> s) : s_(std::move(s)) {}
  Result<Zigbee> ZigbeeChannel(const Context&) override {
    std::lock_guard lk(s_->mu);
    ++s_->reads;
    return s_->reading;
  }
  Result<void> MoveZigbee(const Context&, int channel) override {
    std::lock_guard lk(s_->mu);
    s_->moves.push_back(channel);
    return s_->move;
  }

 private:
  std::shared_ptr<State> s_;
};

// Builds a watch on a scripted bridge and a clock that moves only when a test advances it. Move's
// 3 s wait therefore can't run out by itself, and Move returns the verdict however slowly its task
// runs.
class WatchTest : public ::testing::Test {
 protected:
  WatchTest()
      : state_(std::make_shared<ScriptedBridge::State>()),
        watch_(kID, std::make_unique<ScriptedBridge>(state_), [this](std::string_view m) { log_.emplace_back(m); },
               &clock_) {}

  void Reads(Result<Zigbee> z) {
    std::lock_guard lk(state_->mu);
    state_->reading = std::move(z);
  }
  // Returns the lines so far and empties the log, so each check sees only what came since the
  // last.
  std::vector<std::string> TakeLog() { return std::exchange(log_, {}); }

  // Declared before watch_, so destroyed after it: the watch's destructor waits for move tasks,
  // which may still use the bridge's state, the log and the clock.
  std::shared_ptr<ScriptedBridge::State> state_;
  std::vector<std::string> log_;
  platform::testing::FakeClock clock_;
  Watch watch_;
};

TEST_F(WatchTest, ReadingsAndWhatTheyLog) {
  EXPECT_TRUE(watch_.Networks().empty()) << "nothing before the first read";
  Reads(Fail(platform::Error("bridge away")));
  watch_.Refresh(Context::Background());
  EXPECT_TRUE(watch_.Networks().empty());
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"hue: reading the Zigbee channel: bridge away"});

  // The steps run in order on one watch, each compared with the reading before it; the failed read
  // must leave channel 20 and changing in place for the next.
  struct Step {
    const char* name;
    Result<Zigbee> reading;
    int channel;  // what Networks shows after it
    bool changing;
    std::vector<std::string> logged;
  } const steps[] = {
      {"first read logs nothing", Zigbee{"zc-1", 15, false}, 15, false, {}},
      {"same again", Zigbee{"zc-1", 15, false}, 15, false, {}},
      {"another channel", Zigbee{"zc-1", 20, false}, 20, false, {"hue: the bridge's Zigbee network is on channel 20"}},
      {"a change under way", Zigbee{"zc-1", 20, true}, 20, true,
       {"hue: the bridge's Zigbee network is on channel 20, changing"}},
      {"a failed read keeps the last", Fail(platform::Error("timeout")), 20, true,
       {"hue: reading the Zigbee channel: timeout"}},
      {"settled", Zigbee{"zc-1", 25, false}, 25, false, {"hue: the bridge's Zigbee network is on channel 25"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Reads(s.reading);
    watch_.Refresh(Context::Background());
    const auto nets = watch_.Networks();
    ASSERT_EQ(nets.size(), 1u);
    EXPECT_EQ(nets[0].ID, kID);
    EXPECT_EQ(nets[0].Name, "Hue Bridge");
    EXPECT_EQ(nets[0].Type, "") << "the helper fills it";
    EXPECT_EQ(nets[0].Channels, (std::vector<int>{11, 15, 20, 25}));
    EXPECT_EQ(nets[0].Channel, s.channel);
    EXPECT_EQ(nets[0].Changing, s.changing);
    EXPECT_EQ(TakeLog(), s.logged);
  }
}

TEST_F(WatchTest, APendingMoveEndsAtTheTargetOrAfterFiveMinutes) {
  watch_.Refresh(Context::Background());
  EXPECT_EQ(watch_.NextWait(), minutes(10));

  auto other = watch_.Move("hue:0000000000000000", 25);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().Text(), "no such Zigbee network");
  EXPECT_TRUE(state_->moves.empty()) << "the bridge is not asked";

  // Reached: the pending move ends quietly.
  ASSERT_TRUE(watch_.Move(kID, 25));
  EXPECT_EQ(state_->moves, std::vector<int>{25});
  EXPECT_TRUE(watch_.Networks()[0].Changing) << "pending before the bridge even starts";
  EXPECT_EQ(watch_.NextWait(), seconds(15));
  Reads(Zigbee{"zc-1", 15, true});
  watch_.Refresh(Context::Background());
  EXPECT_TRUE(watch_.Networks()[0].Changing);
  Reads(Zigbee{"zc-1", 25, false});
  watch_.Refresh(Context::Background());
  EXPECT_FALSE(watch_.Networks()[0].Changing);
  EXPECT_EQ(watch_.NextWait(), minutes(10));
  // Drops the two lines the readings above logged, the change under way and channel 25.
  TakeLog();

  // Not reached: kept for five minutes, then given up with a line.
  ASSERT_TRUE(watch_.Move(kID, 20));
  Reads(Zigbee{"zc-1", 25, false});
  clock_.Advance(minutes(4));
  watch_.Refresh(Context::Background());
  EXPECT_TRUE(watch_.Networks()[0].Changing);
  EXPECT_TRUE(TakeLog().empty());
  // Six minutes since the move now, past the five-minute limit; at four it was still pending.
  clock_.Advance(minutes(2));
  watch_.Refresh(Context::Background());
  EXPECT_FALSE(watch_.Networks()[0].Changing);
  EXPECT_EQ(TakeLog(), std::vector<std::string>{"hue: the bridge stayed on Zigbee channel 25, not 20"});
}

TEST_F(WatchTest, AFailedMoveIsAFailure) {
  watch_.Refresh(Context::Background());
  {
    std::lock_guard lk(state_->mu);
    state_->move = Fail(platform::Error("hue: the bridge is already changing channel"));
  }
  auto r = watch_.Move(kID, 20);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: the bridge is already changing channel");
  EXPECT_EQ(TakeLog(),
            std::vector<std::string>{"hue: moving to Zigbee channel 20: hue: the bridge is already changing channel"});
  EXPECT_FALSE(watch_.Networks()[0].Changing) << "nothing pending";
}

// A bridge whose move answers only when the test says so.
class SlowBridge final : public Bridge {
 public:
  // A promise can be set only once, so this bridge serves a single move. entered tells the test
  // that the call has begun; verdict holds it there until the test answers.
  std::promise<void> entered;
  std::promise<Result<void>> verdict;
  Result<Zigbee> ZigbeeChannel(const Context&) override { return Zigbee{"zc-1", 15, false}; }
  Result<void> MoveZigbee(const Context&, int) override {
    entered.set_value();
    return verdict.get_future().get();
  }
};

// A move called from a controller's write waits for the bridge 3 s at most:
// a verdict within them is the answer, a later one reaches only the log.
TEST(Watch, ASlowMoveAnswersAfterThreeSeconds) {
  auto owned = std::make_unique<SlowBridge>();
  SlowBridge* bridge = owned.get();
  platform::testing::FakeClock clock;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> log;
  // w comes last, so it goes first: its destructor waits for the move's task, which may still log
  // through mu, cv and log.
  Watch w(kID, std::move(owned),
          [&](std::string_view m) {
            std::lock_guard lk(mu);
            log.emplace_back(m);
            cv.notify_all();
          },
          &clock);
  // Move blocks on the fake clock, so it runs on a thread of its own while this one moves the
  // time.
  auto move = std::async(std::launch::async, [&] { return w.Move(kID, 20); });
  bridge->entered.get_future().wait();
  // The one timer is Move's 3 s wait; the task's 30 s limit is not given this clock. Time advanced
  // before the timer is armed would not count towards it.
  const bool waiting = clock.WaitForTimers(1);
  if (!waiting) bridge->verdict.set_value(platform::Result<void>());  // lets a Move that asks the bridge itself end
  ASSERT_TRUE(waiting) << "Move waits on the clock, not on the bridge";
  // 2.999 s, one step short of the limit, so the next millisecond is what ends the wait.
  clock.Advance(seconds(3) - milliseconds(1));
  EXPECT_EQ(move.wait_for(milliseconds(0)), std::future_status::timeout) << "a verdict within 3 s is waited for";
  clock.Advance(milliseconds(1));
  EXPECT_TRUE(move.get()) << "no error once 3 s have passed";
  // Nobody waits for the verdict any more; it fits the channel's single slot, so the task logs it
  // and ends without blocking.
  bridge->verdict.set_value(Fail(platform::Error("bridge refused")));
  // The line comes from the task at its own pace, so the test waits for it under mu.
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return !log.empty(); });
  EXPECT_EQ(log, std::vector<std::string>{"hue: moving to Zigbee channel 20: bridge refused"});
}

TEST(Watch, AMoveWithNoTaskFails) {
  auto state = std::make_shared<ScriptedBridge::State>();
  Watch w(kID, std::make_unique<ScriptedBridge>(state), nullptr);
  platform::testing::FailTaskStarts(1, "hue zigbee move");
  auto r = w.Move(kID, 20);
  // Reset before the assertions, which could otherwise end the test with the failure still armed
  // for later ones.
  platform::testing::FailTaskStarts(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "hue: no task to move the Zigbee network");
  std::lock_guard lk(state->mu);
  EXPECT_TRUE(state->moves.empty());
}

TEST_F(WatchTest, RunReadsOnItsScheduleAtOnceAfterAMoveAndEndsWithItsContext) {
  auto [ctx, cancel] = platform::WithCancel(Context::Background());
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("watch", [&, c = ctx] { watch_.Run(c); }));
  auto reads = [&] {
    std::lock_guard lk(state_->mu);
    return state_->reads;
  };
  // Run reads, then arms its timer for the next read.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  EXPECT_EQ(reads(), 1) << "a read right after start";
  EXPECT_TRUE(clock_.DueIn(minutes(10))) << "nothing pending: the quiet pace";
  // 9 min 59 s: the timer must not fire early; the next second makes it due.
  clock_.Advance(minutes(10) - seconds(1));
  EXPECT_EQ(reads(), 1);
  clock_.Advance(seconds(1));
  ASSERT_TRUE(clock_.WaitForTimers(1)) << "the timer's read, then the next timer";
  EXPECT_EQ(reads(), 2);

  ASSERT_TRUE(watch_.Move(kID, 20));
  // The move wakes the watch without any time passing; the timer of the
  // turn it cut short is dropped before the read.
  const auto until = std::chrono::steady_clock::now() + seconds(20);
  while (reads() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
  ASSERT_EQ(reads(), 3);
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // Only Run's new timer is left: the one cut short is gone, and so is the 3 s wait of the
  // finished Move.
  EXPECT_EQ(clock_.Pending(), 1u);
  EXPECT_TRUE(clock_.DueIn(seconds(15))) << "a pending move reads more often";
  cancel();
  // Waits for Run to return, since it drops its last timer on the way out.
  tasks.Wait();
  EXPECT_EQ(clock_.Pending(), 0u) << "Run's last timer ends with it";
}

class WatchOverHTTPS : public ::testing::Test {
 protected:
  // The stream is a temporary, closed at the end of the statement, so the text is in the file
  // before NewWatch reads it.
  void WriteHue(const std::string& text) const { std::ofstream(dir_ + "/hue.json") << text; }
  // tmp_ must come before dir_, whose initial value is read from it.
  platform::testing::TempDir tmp_{"zigbee"};
  std::string dir_ = tmp_.path();
};

TEST_F(WatchOverHTTPS, AgainstAFakeHueBridge) {
  light::testing::FakeBridge bridge;
  const std::string pin = light::PinFileIn(dir_);
  EXPECT_EQ(NewWatch(dir_, bridge.Transport(), nullptr), nullptr) << "no hue.json, no watch";
  WriteHue("{broken");
  EXPECT_EQ(NewWatch(dir_, bridge.Transport(), nullptr), nullptr) << "a file Load refuses, no watch";
  WriteHue(R"({"hue":{"bridge_ip":"192.168.1.20","bridge_id":"001788fffe000001","app_key":"app-key-secret"}})");
  std::vector<std::string> log;
  // Time stands still: a move waits for the bridge's verdict, however slow
  // the machine makes the fake.
  platform::testing::FakeClock clock;
  auto watch = NewWatch(dir_, bridge.Transport("192.168.1.20", pin),
                              [&](std::string_view m) { log.emplace_back(m); }, &clock);
  ASSERT_NE(watch, nullptr);

  watch->Refresh(Context::Background());
  // The bridge's certificate is pinned on first contact, owner-only.
  auto recorded = platform::ReadFile(pin);
  ASSERT_TRUE(recorded);
  EXPECT_NE(recorded->find(bridge.Fingerprint()), std::string::npos) << *recorded;
  EXPECT_EQ(std::filesystem::status(pin).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_EQ(watch->Networks().size(), 1u);
  // The file has the ID in lower case; the network's ID shows it in upper case.
  EXPECT_EQ(watch->Networks()[0].ID, kID);
  EXPECT_EQ(watch->Networks()[0].Channel, 15);

  ASSERT_TRUE(watch->Move(kID, 20));
  EXPECT_EQ(bridge.Puts(), 1u);
  EXPECT_EQ(bridge.Requests().back().body, R"({"channel":{"value":"channel_20"}})");
  EXPECT_TRUE(watch->Networks()[0].Changing);
  bridge.Report(15, true);
  watch->Refresh(Context::Background());
  EXPECT_TRUE(watch->Networks()[0].Changing);
  bridge.Report(20, false);
  watch->Refresh(Context::Background());
  EXPECT_FALSE(watch->Networks()[0].Changing);
  EXPECT_EQ(watch->Networks()[0].Channel, 20);
  // The first read logs nothing, and a move that succeeds logs nothing either, so only the two
  // later changes show.
  EXPECT_EQ(log, (std::vector<std::string>{"hue: the bridge's Zigbee network is on channel 15, changing",
                                           "hue: the bridge's Zigbee network is on channel 20"}));

  // The bridge's refusal reaches the app.
  {
    std::lock_guard lk(bridge.mu);
    // From here the bridge gives another ID, so MoveZigbee stops at its identity check and the PUT
    // count stays at 1.
    bridge.bridgeid = "001788FFFE000002";
  }
  auto wrong = watch->Move(kID, 25);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(platform::Is(wrong.error(), light::ErrWrongBridge));
  EXPECT_EQ(bridge.Puts(), 1u);
}

// The bridge client the program makes (no transport given) logs through the
// watch's log: a certificate it cannot record is told there. The fake bridge
// listens on port 443 of a private network.
TEST_F(WatchOverHTTPS, TheClientsWarningsReachTheLog) {
  auto net = platform::net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  const std::string ip = (*net)->Address4(platform::net::TestNetwork::kA).String();
  WriteHue(R"({"hue":{"bridge_ip":")" + ip + R"(","bridge_id":"001788fffe000001","app_key":"app-key-secret"}})");
  // The record's place is taken by a folder: writing it fails.
  std::filesystem::create_directory(light::PinFileIn(dir_));
  std::vector<std::string> log;
  (*net)->Run(platform::net::TestNetwork::kA, [&] {
    light::testing::FakeBridge bridge("001788fffe000001", ip, 443);
    auto watch = NewWatch(dir_, nullptr, [&](std::string_view m) { log.emplace_back(m); });
    // Inside a lambda, ASSERT ends only the lambda; the checks after Run are still made.
    ASSERT_NE(watch, nullptr);
    watch->Refresh(Context::Background());
    ASSERT_EQ(watch->Networks().size(), 1u) << ::testing::PrintToString(log);
  });
  // A first read logs nothing of its own, so the single line is the client's warning.
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  EXPECT_NE(log[0].find("level=WARN msg=\"could not record the bridge's certificate; it is trusted until the program "
                        "stops\""),
            std::string::npos)
      << log[0];
}

}  // namespace
}  // namespace brivanta::drivers::hue::zigbee
