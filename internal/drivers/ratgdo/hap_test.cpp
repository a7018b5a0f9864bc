/*
 * Drives the device through a fake board, a fake clock and captured log lines. Most tests call
 * Apply or a characteristic's OnWrite directly and need no thread; the last one runs the real loop
 * on its own thread and steps the clock past the retry wait. Service positions in the expectations
 * follow NewDevice's order: information, door, then light, lock and motion as far as they are
 * present.
 */
#include "internal/drivers/ratgdo/hap.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/ratgdo/fake_board_test.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::ratgdo {
namespace {

namespace hap = pellow::hap;

// std::get throws on another type, so num and flag check the kind of value held as well as reading
// it.
std::int64_t num(const std::shared_ptr<hap::Characteristic>& c) { return std::get<std::int64_t>(c->Value()); }
bool flag(const std::shared_ptr<hap::Characteristic>& c) { return std::get<bool>(c->Value()); }

State st(std::string id, std::string state, std::string op = "", std::optional<double> pos = std::nullopt,
         std::string value = "", std::string nameID = "") {
  return State{.ID = std::move(id), .NameID = std::move(nameID), .State = std::move(state),
               .CurrentOperation = std::move(op), .Value = std::move(value), .Position = pos};
}

// The client holds a pointer to the clock, so the device must not outlive it. Members are
// destroyed in reverse order, which is why dev stands last.
class RatgdoDevice : public ::testing::Test {
 protected:
  // ASSERT_TRUE only leaves this function, so after a failure here the test goes on with a null
  // dev. The blank name and firmware bring out the defaults that TheAccessory looks for.
  void make(std::vector<std::string> features) {
    auto d = NewDevice(Client{.Host = board.Host(), .Clock = &clock}, ids, log.Func(),
                       {.ID = "aabbcc001122", .Name = "", .Firmware = "", .Features = std::move(features)});
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
  }
  std::shared_ptr<hap::Characteristic> ch(std::size_t service, const char* type) const {
    return dev->Accessory->Services.at(service)->Char(type);
  }
  platform::testing::FakeClock clock;
  testing::fakeBoard board;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::shared_ptr<Device> dev;
};

TEST_F(RatgdoDevice, TheAccessory) {
  make({"motion", "light"});
  const auto& acc = *dev->Accessory;
  ASSERT_EQ(acc.Services.size(), 4u);
  // Information, door, then light and motion in that order, whatever the
  // board listed first.
  std::vector<std::string> types;
  for (const auto& s : acc.Services) types.push_back(s->Type);
  EXPECT_EQ(types, (std::vector<std::string>{"3E", "41", "43", "85"}));
  EXPECT_EQ(acc.Services[0]->IID, 1u);
  EXPECT_EQ(acc.Services[1]->IID, 2u * 16);  // blocks: info 1, door 2, light 3, motion 4
  EXPECT_EQ(acc.Services[3]->IID, 4u * 16);
  EXPECT_TRUE(acc.Services[1]->Primary);
  EXPECT_EQ(num(ch(1, "0E")), 1);
  EXPECT_EQ(num(ch(1, "32")), 1);
  EXPECT_EQ(ch(1, "32")->Perms, (std::vector<std::string>{"pr", "ev", "pw"}));
  EXPECT_EQ(std::get<std::string>(ch(1, "23")->Value()), "Garage Door");
  EXPECT_EQ(std::get<std::string>(ch(2, "23")->Value()), "Garage Door Light");
  EXPECT_EQ(std::get<std::string>(ch(3, "23")->Value()), "Garage Door Motion");
  EXPECT_EQ(std::get<std::string>(ch(0, "52")->Value()), "1.0.0");
  EXPECT_EQ(ids.aidOf("ratgdo:aabbcc001122"), acc.AID);
}

TEST_F(RatgdoDevice, DoorEvents) {
  make({});
  struct Case {
    const char* name;
    State s;
    std::int64_t current, target;
  };
  // The cases run in order on one device and build on each other. "stopped" expects target 1 only
  // because "closing" set it just before, and "weird" expects the 4 and 1 left by the case above
  // it.
  const Case cases[] = {
      {"closed", st("cover-door", "CLOSED"), 1, 1},
      {"opening by its movement", st("cover-door", "OPEN", "OPENING"), 2, 0},
      {"half open and still: stopped, target kept", st("cover-door", "OPEN", "IDLE", 0.5), 4, 0},
      {"open", st("cover-door", "OPEN", "", 1.0), 0, 0},
      {"closing", st("cover-door", "closing"), 3, 1},
      {"stopped keeps the target", st("cover-door", "stopped"), 4, 1},
      {"no door state: nothing", st("cover-door", "weird"), 4, 1},
      {"open with no position", st("cover-door", "open"), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dev->Apply(c.s);
    EXPECT_EQ(num(ch(1, "0E")), c.current);
    EXPECT_EQ(num(ch(1, "32")), c.target);
  }
  dev->Apply(st("binary_sensor-obstruction", "ON"));
  EXPECT_TRUE(flag(ch(1, "24")));
}

TEST_F(RatgdoDevice, LockLightMotion) {
  make({"lock", "light", "motion"});
  // The lock is service 3 although it was listed first: the light always goes in at 2.
  dev->Apply(st("lock-lock_remotes", "LOCKED"));
  EXPECT_EQ(num(ch(3, "1D")), 1);
  EXPECT_EQ(num(ch(3, "1E")), 1);
  dev->Apply(st("lock-lock_remotes", "jammed"));
  EXPECT_EQ(num(ch(3, "1D")), 2);
  EXPECT_EQ(num(ch(3, "1E")), 1);
  dev->Apply(st("light-light", "ON"));
  EXPECT_TRUE(flag(ch(2, "25")));
  // A value of "false" wins over the state "ON". The next event has no value, so its state
  // decides, in lower case too.
  dev->Apply(st("binary_sensor-motion", "ON", "", std::nullopt, "false"));
  EXPECT_FALSE(flag(ch(4, "22")));
  dev->Apply(st("binary_sensor-motion", "on"));
  EXPECT_TRUE(flag(ch(4, "22")));
}

TEST_F(RatgdoDevice, Writes) {
  make({"light", "lock"});
  // Nothing reported yet: the write fails and nothing is sent.
  auto w = ch(2, "25")->OnWrite(hap::Value(true));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "ratgdo: the board hasn't reported its light yet");

  // The entity of name_id is the one commands go to.
  dev->Apply(st("cover-door", "CLOSING", "", std::nullopt, "", "cover/Garage Door"));
  dev->Apply(st("light-light", "OFF"));
  dev->Apply(st("lock-lock", "UNLOCKED"));
  // The CLOSING event left the door state at 3, so this write sends "stop". The STOPPED event
  // after it is needed, or the next write would send "stop" again instead of "open".
  ASSERT_TRUE(ch(1, "32")->OnWrite(hap::Value(std::int64_t{0})));  // open while closing: stop
  dev->Apply(st("cover-door", "STOPPED", "", std::nullopt, "", "cover/Garage Door"));
  ASSERT_TRUE(ch(1, "32")->OnWrite(hap::Value(std::int64_t{0})));  // open while stopped: open
  ASSERT_TRUE(ch(1, "32")->OnWrite(hap::Value(true)));             // true counts as 1: close
  ASSERT_TRUE(ch(2, "25")->OnWrite(hap::Value(true)));
  ASSERT_TRUE(ch(3, "1E")->OnWrite(hap::Value(std::int64_t{1})));
  // The list starts with the door's stop, which also shows that the refused light write sent
  // nothing. The space in the name_id entity goes out as %20.
  EXPECT_EQ(board.Requests(),
            (std::vector<std::string>{"POST /cover/Garage%20Door/stop", "POST /cover/Garage%20Door/open",
                                      "POST /cover/Garage%20Door/close", "POST /light/light/turn_on",
                                      "POST /lock/lock/lock"}));
  // The failure must reach both the writer and the log. In the line below, "ratgdo: lock unlock: "
  // is put in front by command and the rest is the client's error.
  board.SetCommandStatus(500);
  w = ch(3, "1E")->OnWrite(hap::Value(std::int64_t{0}));
  ASSERT_FALSE(w);
  EXPECT_TRUE(log.Has("ratgdo: lock unlock: ratgdo: lock-lock unlock: 500 Internal Server Error")) << log.All();
}

TEST(RatgdoRetry, Doubles) {
  std::vector<long> got;
  std::chrono::seconds d{1};
  // The sixth value, 32, would double to 64, so the seventh is the first one cut to 60.
  for (int i = 0; i < 8; ++i, d = nextRetry(d)) got.push_back(d.count());
  EXPECT_EQ(got, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60}));
}

TEST_F(RatgdoDevice, RunReconnectsAndReports) {
  make({"motion"});
  std::vector<std::string> reports;
  std::mutex mu;
  // Report is called on the loop's thread while the test owns the vector, hence the mutex.
  dev->Report = [&](const std::optional<platform::Error>& e) {
    std::lock_guard lk(mu);
    reports.push_back(e ? e->Text() : "ok");
  };
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto run = std::async(std::launch::async, [&, c = ctx] { dev->Run(c); });
  board.Event("state", R"({"id":"binary_sensor-motion","state":"ON"})");
  board.Send("");
  ASSERT_TRUE(board.WaitStreams(1));
  // After the break: motion cleared, fault raised, a retry in 1 s.
  ASSERT_TRUE(log.WaitFor("ratgdo: event stream: ratgdo: the event stream ended; again in 1s")) << log.All();
  // The loop must already be asleep before the clock is advanced; otherwise the step could pass
  // before the timer exists and the retry would never come due.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_FALSE(flag(dev->Accessory->Services[2]->Char("22")));
  EXPECT_EQ(num(ch(1, "77")), 1);
  board.Event("state", R"({"id":"cover-door","state":"OPEN"})");
  clock.Advance(std::chrono::seconds(1));
  ASSERT_TRUE(board.WaitStreams(2));
  // The event is applied on the other thread, so this polls, for about five seconds or a little
  // more. The loop clears the fault before it applies the state, so once the door reads 0 the
  // fault can be checked without waiting.
  for (int t = 0; t < 5000 && num(ch(1, "0E")) != 0; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(num(ch(1, "0E")), 0);
  EXPECT_EQ(num(ch(1, "77")), 0);
  cancel();
  run.get();
  std::lock_guard lk(mu);
  // The second stream may break as well before the cancel takes hold, adding further reports, so
  // only the first three are fixed.
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports[0], "ok");
  EXPECT_EQ(reports[1], "ratgdo: the event stream ended");
  EXPECT_EQ(reports[2], "ok");
}

}  // namespace
}  // namespace brivanta::drivers::ratgdo
