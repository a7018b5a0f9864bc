/*
 * Tests the device against a fake unit that records the set commands it receives and can be taken
 * down. The fixture builds a device that hasn't polled yet, writes through the characteristics'
 * OnWrite handlers as a controller would, then compares the fake's last command with the values
 * shown in Home. Two tests stand outside the fixture because they need their own dialer: one holds
 * a poll and a write at the dial to overlap them, the other moves a fake clock during each failing
 * poll.
 */
#include "internal/drivers/midea/hap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <thread>
#include <tuple>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/driver/testing/run_loop.h"
#include "internal/drivers/midea/fake_unit_test.h"
#include "pellow/hap/status.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::midea {
namespace {

namespace hap = pellow::hap;

// Counts the events of each characteristic type.
class mideaEvents final : public hap::EventSink {
 public:
  // Both callbacks record just the type, since the tests ask which characteristics raised an event
  // and not with what value.
  void notify(hap::Characteristic& c, const hap::conn*) override {
    std::lock_guard lk(mu_);
    types.push_back(c.Type);
  }
  void notifyValue(hap::Characteristic& c, const hap::conn*, hap::Value, bool) override {
    std::lock_guard lk(mu_);
    types.push_back(c.Type);
  }
  std::mutex mu_;
  std::vector<std::string> types;
};

// The device starts with no known state: a test that doesn't poll first sees its first write send
// a query.
class MideaDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    Client c;
    c.Host = "10.0.0.8";
    c.ID = 123456789;
    c.Dial = unit.dialer();
    auto d = NewDevice(c, "Bedroom", "Midea Air Conditioner", ids, log.Func());
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
  }
  // Service 0 is the accessory information, service 1 the HeaterCooler, in the order NewDevice
  // puts them.
  const hap::Service& hc() const { return *dev->Accessory->Services.at(1); }
  hap::Value value(const char* type) const { return hc().Char(type)->Value(); }
  std::int64_t whole(const char* type) const { return std::get<std::int64_t>(value(type)); }
  double real(const char* type) const { return std::get<double>(value(type)); }
  platform::Result<void> write(const char* type, hap::Value v) { return hc().Char(type)->OnWrite(v); }
  State last() {
    auto s = unit.sets();
    // With no set recorded this gives a default State, so a test that must prove that something
    // was sent has to look at the count as well.
    return s.empty() ? State{} : s.back();
  }

  testing::FakeUnit unit{2};
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  std::shared_ptr<HomeDevice> dev;
};

TEST_F(MideaDevice, TheAccessory) {
  EXPECT_EQ(dev->Accessory->AID, ids.AID("midea:123456789").value());
  ASSERT_EQ(dev->Accessory->Services.size(), 2U);
  const auto& info = *dev->Accessory->Services.at(0);
  EXPECT_EQ(info.IID, 1U);
  std::vector<std::string> texts;
  for (const char* t : {"20", "21", "23", "30", "52"}) texts.push_back(std::get<std::string>(info.Char(t)->Value()));
  EXPECT_EQ(texts, (std::vector<std::string>{"Midea", "Midea Air Conditioner", "Bedroom", "123456789", "1.0.0"}));
  // A block is 16 instance IDs wide. The service takes the first and its characteristics the
  // following ones in order, so block 3 would give 48 for the service and 49 to 57 for the nine
  // characteristics. Reordering them changes their IDs.
  const std::uint64_t base = ids.Block("midea:123456789", "ac").value() * 16;
  EXPECT_EQ(hc().IID, base);
  EXPECT_EQ(hc().Type, "BC");
  EXPECT_TRUE(hc().Primary);
  std::vector<std::string> types;
  for (std::size_t i = 0; i < hc().Chars.size(); ++i) {
    types.push_back(hc().Chars[i]->Type);
    EXPECT_EQ(hc().Chars[i]->IID, base + 1 + i);
  }
  // The climate makers' HeaterCooler ends with StatusFault.
  EXPECT_EQ(types, (std::vector<std::string>{"23", "B0", "B1", "B2", "11", "0D", "12", "29", "77"}));
  // Before any answer from the unit both thresholds show the start value given to NewHeaterCooler.
  EXPECT_EQ(real("0D"), 24.0);
  EXPECT_EQ(real("12"), 24.0);
  EXPECT_EQ(*hc().Char("0D")->Min, 16.0);
  EXPECT_EQ(*hc().Char("12")->Max, 30.0);
  EXPECT_EQ(*hc().Char("29")->Step, 1.0);
  // The two states as ranges: current 0 to 3 with no list, target 0 to 2 with its list.
  const auto& cur = *hc().Char("B1");
  EXPECT_EQ(std::make_tuple(cur.Min, cur.Max, cur.Step),
            std::make_tuple(std::optional(0.0), std::optional(3.0), std::optional(1.0)));
  EXPECT_TRUE(cur.ValidValues.empty());
  const auto& target = *hc().Char("B2");
  EXPECT_EQ(std::make_tuple(target.Min, target.Max, target.Step),
            std::make_tuple(std::optional(0.0), std::optional(2.0), std::optional(1.0)));
  EXPECT_EQ(target.ValidValues, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST_F(MideaDevice, WritesBeforeAPollQueryFirst) {
  // Only the mode is written. Power and the set point in the command come from the query that the
  // write made first, which shows that a write doesn't reset the rest of the unit's state.
  ASSERT_TRUE(write("B2", std::int64_t{1}));
  EXPECT_EQ(unit.queries(), 1);
  const State s = last();
  EXPECT_EQ(s.Mode, 4);
  EXPECT_TRUE(s.Power);
  EXPECT_EQ(s.Target, 26.0);
  EXPECT_EQ(s.Fan, 102);
  EXPECT_EQ(whole("B2"), climate::kHeat);
  EXPECT_EQ(whole("B1"), climate::kHeating);

  // Known now: the next write queries nothing.
  ASSERT_TRUE(write("12", 22.0));
  EXPECT_EQ(unit.queries(), 1);
  EXPECT_EQ(last().Target, 22.0);
  // The unit has one set point, so writing the heating threshold moves the cooling one too.
  EXPECT_EQ(real("0D"), 22.0);
  EXPECT_EQ(real("12"), 22.0);
}

TEST_F(MideaDevice, Writes) {
  // With the state known beforehand no case needs a query.
  ASSERT_TRUE(dev->Poll(testing::unitCtx));
  struct Case {
    const char* name;
    const char* type;
    hap::Value v;
    bool sends;
    std::function<void(const State&)> check;
  };
  // The cases run in order on one device, so each command also carries what the earlier ones left;
  // every check therefore looks only at the field its own write changes. The text "x" becomes a
  // set point of 0 in the edit and reaches the unit as 16, and target 9 becomes mode 0 and arrives
  // as 1.
  const Case cases[] = {
      {"speed 0 sends nothing", "29", 0.0, false, nullptr},
      {"speed 55.5", "29", 55.5, true, [](const State& s) { EXPECT_EQ(s.Fan, 56); }},
      {"speed 100", "29", 100.0, true, [](const State& s) { EXPECT_EQ(s.Fan, 100); }},
      {"speed 130 capped", "29", 130.0, true, [](const State& s) { EXPECT_EQ(s.Fan, 100); }},
      {"off", "B0", std::int64_t{0}, true, [](const State& s) { EXPECT_FALSE(s.Power); }},
      {"on as a real", "B0", 1.7, true, [](const State& s) { EXPECT_TRUE(s.Power); }},
      {"active as text is off", "B0", std::string("1"), true, [](const State& s) { EXPECT_FALSE(s.Power); }},
      {"target cool", "B2", std::int64_t{2}, true, [](const State& s) { EXPECT_EQ(s.Mode, 2); }},
      {"target auto", "B2", std::int64_t{0}, true, [](const State& s) { EXPECT_EQ(s.Mode, 1); }},
      {"target 9 sends 1", "B2", std::int64_t{9}, true, [](const State& s) { EXPECT_EQ(s.Mode, 1); }},
      {"cooling 23.5", "0D", 23.5, true, [](const State& s) { EXPECT_EQ(s.Target, 23.5); }},
      {"cooling text is 16", "0D", std::string("x"), true, [](const State& s) { EXPECT_EQ(s.Target, 16.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = unit.sets().size();
    ASSERT_TRUE(write(c.type, c.v));
    // The count tells a write that was accepted without sending from one that sent the same state
    // again.
    ASSERT_EQ(unit.sets().size(), before + (c.sends ? 1 : 0));
    if (c.check) c.check(last());
  }
}

TEST_F(MideaDevice, FailedWrites) {
  // The unit is down before anything is known, so the write fails in its first query and never
  // gets as far as a set command.
  unit.setDown(true);
  auto r = write("B0", std::int64_t{1});
  ASSERT_FALSE(r);
  EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kUnableToCommunicate);
  EXPECT_TRUE(unit.sets().empty());
  EXPECT_TRUE(log.WaitFor("midea 123456789: "));
}

TEST_F(MideaDevice, KnownFanZeroSends102) {
  // The write below changes only the mode; the fan value of 0 comes from the poll and must not go
  // back to the unit as it is.
  unit.setState({.Power = true, .Mode = 2, .Target = 25, .Fan = 0});
  ASSERT_TRUE(dev->Poll(testing::unitCtx));
  ASSERT_TRUE(write("B2", std::int64_t{1}));
  EXPECT_EQ(last().Fan, 102);
}

TEST_F(MideaDevice, Show) {
  // Mode 3 is neither cool (2) nor heat (4), so it shows as auto, and a running unit in auto shows
  // as idle.
  unit.setState({.Power = true, .Mode = 3, .Target = 21, .Fan = 40});
  ASSERT_TRUE(dev->Poll(testing::unitCtx));
  EXPECT_EQ(whole("B0"), 1);
  EXPECT_EQ(whole("B2"), climate::kAuto);
  EXPECT_EQ(whole("B1"), climate::kIdle);
  EXPECT_EQ(real("11"), 23.5);
  EXPECT_EQ(real("29"), 40.0);

  // Switched off, the unit still shows heat as its target, while its current state is inactive
  // whatever the mode.
  unit.setState({.Power = false, .Mode = 4, .Target = 21, .Fan = 102});
  unit.setIndoor(0);
  ASSERT_TRUE(dev->Poll(testing::unitCtx));
  EXPECT_EQ(whole("B0"), 0);
  EXPECT_EQ(whole("B1"), climate::kInactive);
  EXPECT_EQ(whole("B2"), climate::kHeat);
  EXPECT_EQ(real("29"), 40.0);  // automatic fan: left as it was
  EXPECT_EQ(real("11"), 23.5);  // no reading: left as it was
}

TEST_F(MideaDevice, UnitSideChangesAreEvents) {
  ASSERT_TRUE(dev->Poll(testing::unitCtx));
  mideaEvents sink;
  // Bound after the first poll, so the sink sees only what the second one changes.
  for (const auto& c : hc().Chars) c->bind(&sink, dev->Accessory->AID);
  unit.setState({.Power = true, .Mode = 4, .Target = 20, .Fan = 102});
  ASSERT_TRUE(dev->Poll(testing::unitCtx));
  std::vector<std::string> got;
  {
    std::lock_guard lk(sink.mu_);
    got = sink.types;
  }
  // Looks for these four among the events and allows others, so the test doesn't depend on which
  // further values changed.
  for (const char* t : {"B1", "B2", "0D", "12"}) {
    EXPECT_NE(std::find(got.begin(), got.end(), t), got.end()) << t;
  }
  // The sink is local and the device outlives this function, so the characteristics must let go of
  // it first.
  for (const auto& c : hc().Chars) c->unbind(&sink);
}

// A poll whose query was under way while a write went to the unit drops its
// older answer: the write's stands.
TEST(MideaDeviceRace, PollOverlappingAWrite) {
  testing::FakeUnit unit(2);
  driver::testing::testIDs ids;
  std::promise<void> pollDialing, writeDialing, releasePoll, releaseWrite;
  std::shared_future<void> pollGo = releasePoll.get_future().share();
  std::shared_future<void> writeGo = releaseWrite.get_future().share();
  std::atomic<bool> gating{false};
  std::atomic<int> dials{0};
  const Dialer inner = unit.dialer();
  Client c;
  c.Host = "10.0.0.8";
  c.ID = 9;
  c.Dial = [&, inner](const platform::Context& ctx, std::string_view network, std::string_view address) {
    // Dials count only once gating is on, which leaves out the exchange of the preparing write.
    // After that dial 1 is the poll's and dial 2 the write's; later ones pass straight through.
    const int n = gating ? ++dials : 0;
    if (n == 1) {
      pollDialing.set_value();
      pollGo.wait();
    } else if (n == 2) {
      writeDialing.set_value();
      writeGo.wait();
    }
    return inner(ctx, network, address);
  };
  auto d = NewDevice(c, "Den", "Air conditioner", ids, nullptr);
  ASSERT_TRUE(d);
  auto dev = *d;
  const auto& hc = *dev->Accessory->Services.at(1);
  // Known first, so the write sends at once.
  ASSERT_TRUE(hc.Char("B0")->OnWrite(std::int64_t{1}));
  gating = true;

  std::thread poll([&] { EXPECT_TRUE(dev->Poll(testing::unitCtx)); });
  // Once the poll is dialing it has already read the generation count, so the write started next
  // is certain to finish after that reading.
  pollDialing.get_future().wait();
  std::thread write([&] { EXPECT_TRUE(hc.Char("B0")->OnWrite(std::int64_t{0})); });
  releasePoll.set_value();
  writeDialing.get_future().wait();  // the poll's answer is in; the write holds the device
  releaseWrite.set_value();
  poll.join();
  write.join();
  // Whichever of the two takes the device's lock first after the query, the write's off must be
  // what stands, in the unit and in Home. A poll that comes second finds the count moved on and
  // shows nothing.
  EXPECT_FALSE(unit.state().Power);
  EXPECT_EQ(std::get<std::int64_t>(hc.Char("B0")->Value()), 0);
}

TEST_F(MideaDevice, Reachability) {
  ASSERT_TRUE(dev->Poll(testing::unitCtx));
  unit.setDown(true);
  // Two misses leave the accessory reachable; the third in a row, below, turns it.
  EXPECT_FALSE(dev->Poll(testing::unitCtx));
  EXPECT_FALSE(dev->Poll(testing::unitCtx));
  EXPECT_TRUE(dev->Accessory->Reachable());
  EXPECT_FALSE(dev->Poll(testing::unitCtx));
  EXPECT_FALSE(dev->Accessory->Reachable());
  unit.setDown(false);
  ASSERT_TRUE(dev->Poll(testing::unitCtx));
  EXPECT_TRUE(dev->Accessory->Reachable());
}

// The loop keeps a 30 s beat: a unit that takes 8 s to fail each poll is
// still asked every 30 s, and every poll is reported.
TEST(MideaDeviceRun, PollsOnTheTickWhateverAPollTakes) {
  using namespace std::chrono_literals;
  platform::testing::FakeClock clock;
  std::atomic<int> dials{0};
  Client c;
  c.Host = "10.0.0.8";
  c.ID = 42;
  c.Dial = [&](const platform::Context&, std::string_view,
               std::string_view) -> platform::Result<std::unique_ptr<platform::net::Conn>> {
    ++dials;
    // Stands for a slow failure: 8 s of the 30 s beat are gone by the time the poll returns.
    clock.Advance(8s);
    return platform::Fail("no route to host");
  };
  driver::testing::testIDs ids;
  auto d = NewDevice(c, "Bedroom", "Midea Air Conditioner", ids, nullptr, &clock);
  ASSERT_TRUE(d) << d.error().Text();
  std::mutex mu;
  std::vector<bool> reports;
  (*d)->Report = [&](const std::optional<platform::Error>& err) {
    // Report is called on the loop's task while the test body reads the list on its own.
    std::lock_guard lk(mu);
    reports.push_back(err.has_value());
  };
  driver::testing::runLoop loop([dev = *d](const platform::Context& ctx) { dev->Run(ctx); });
  // 8 s of polling and 22 s of waiting make one beat. A pause of 30 s after each poll would show
  // up here as waits of 30 s.
  ASSERT_TRUE(driver::testing::waitsInTurn(clock, {22s, 22s}));
  // A timer set again means the third poll is over and reported; stopping earlier could end its
  // context and drop the report.
  ASSERT_TRUE(clock.WaitForTimers(1));
  loop.stop();
  // One dial at the start, one at 30 s and one at 60 s.
  EXPECT_EQ(dials.load(), 3);
  std::lock_guard lk(mu);
  EXPECT_EQ(reports, (std::vector<bool>{true, true, true}));
}

}  // namespace
}  // namespace brivanta::drivers::midea
