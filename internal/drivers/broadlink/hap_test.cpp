/*
 * Runs a HomeDevice against an emulated blaster and a fake clock, so sends, failures and polls are
 * checked without a network. A test calls make(), which builds a new emulator and device, and
 * writes to a switch the way Home would. Tests that need the queue drained start the run loop on
 * another task with run(), then synchronise by waiting for sends, requests, log lines, events or
 * armed timers. The sensor test calls Poll() itself, so its steps need no waiting. TearDown() ends
 * the loop whether or not the test got to its last line.
 */
#include "internal/drivers/broadlink/hap.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/broadlink/testing/emulator.h"
#include "platform/hex.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::broadlink {
namespace {

namespace hap = pellow::hap;
using testing::Emulator;

// The values each event carried, in order, for every characteristic.
class sentEvents final : public hap::EventSink {
 public:
  // The value is read at the moment of the event, so a later change can't alter what was recorded.
  void notify(hap::Characteristic& c, const hap::conn*) override { add(c.Value()); }
  void notifyValue(hap::Characteristic&, const hap::conn*, hap::Value v, bool) override { add(std::move(v)); }
  [[nodiscard]] bool waitFor(std::size_t n) {
    std::unique_lock lk(mu_);
    // Waits up to 20 s of real time, not the fake clock's, because events can come from the run
    // loop's task. The count runs from the start of the test, so a second wait has to ask for the
    // total: 2 and then 3 in FailedSendPutsTheSwitchBack.
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return values_.size() >= n; });
  }
  [[nodiscard]] std::vector<hap::Value> values() {
    std::lock_guard lk(mu_);
    return values_;
  }

 private:
  void add(hap::Value v) {
    std::lock_guard lk(mu_);
    values_.push_back(std::move(v));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<hap::Value> values_;
};

// A device over an emulated blaster, its run loop started by run().
class BroadlinkDevice : public ::testing::Test {
 protected:
  void make(std::uint16_t type, std::vector<Code> codes, bool sensors, const std::string& name = "Den") {
    rm = std::make_unique<Emulator>(testing::EmulatedDevice{.Type = type});
    // The MAC goes in as upper case while the tests expect lower case in log lines and accessory
    // IDs, so the conversion is covered too. A second call in one test replaces rm and dev but
    // keeps the same ids, log and clock.
    auto d = NewDevice(std::make_unique<Client>(rm->Exchange(), type, "34EA34C1A2B3"), name, "", codes, sensors, ids,
                       log.Func(), &clock);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
  }
  void run() {
    (void)tasks.Go("broadlink run", [this] { dev->Run(ctx); });
  }
  void TearDown() override {
    // Has to come before Wait: the loop runs until its context ends, so waiting first would hang
    // the test.
    cancel();
    tasks.Wait();
  }
  // The On of the n-th code's switch, bound to the test's event sink.
  hap::Characteristic& on(std::size_t n) {
    // Service 0 holds the accessory's information and service 1 the switch, with its name before
    // its On. The index counts accessories, not codes, so a code that was refused takes up no
    // place.
    auto& c = *dev->Accessories.at(n)->Services.at(1)->Chars.at(1);
    c.bind(&events, dev->Accessories.at(n)->AID);
    return c;
  }
  // A controller's write: the handler, then the value stored unless the
  // device stored one meanwhile, as the accessory server does.
  platform::Result<void> write(hap::Characteristic& c, bool v) {
    // Taken before the handler runs. Once the code is queued, the run loop may fail the send and
    // put the switch back before storeWritten is reached, and the older generation is how that is
    // noticed.
    const auto g = c.generation();
    auto r = c.OnWrite(hap::Value(v));
    if (r) (void)c.storeWritten(hap::Value(v), g);
    return r;
  }

  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  driver::testing::testIDs ids;
  sentEvents events;
  std::unique_ptr<Emulator> rm;
  std::shared_ptr<HomeDevice> dev;
  platform::Context ctx = platform::Context::Background();
  platform::CancelFunc cancel = [] {};
  platform::TaskGroup tasks;

  void SetUp() override {
    auto [c, stop] = platform::WithCancel(platform::Context::Background());
    ctx = c;
    cancel = stop;
  }
};

TEST_F(BroadlinkDevice, Accessories) {
  // Only TV and Fan become switches: one bad half is enough to drop Half, and a code with just an
  // off part is refused as empty. With the sensors last, that makes three accessories, the sensors
  // at index 2.
  make(0x2737, {{"TV", "2600ab", ""}, {"Bad", "xyz", ""}, {"Fan", "2600cd", "JgA="}, {"Half", "2600", "qq"},
                {"Off only", "", "2600"}},
       true);
  ASSERT_EQ(dev->Accessories.size(), 3u);
  EXPECT_TRUE(log.Has(R"(broadlink 34ea34c1a2b3: code "Bad": broadlink: a code is hex or base64)"));
  EXPECT_TRUE(log.Has(R"(broadlink 34ea34c1a2b3: code "Half" off: broadlink: a code is hex or base64)"));
  EXPECT_TRUE(log.Has(R"(broadlink 34ea34c1a2b3: code "Off only": broadlink: empty code)"));

  const auto& tv = *dev->Accessories[0];
  EXPECT_EQ(tv.AID, ids.aidOf("broadlink:34ea34c1a2b3:code:TV"));
  const auto& info = *tv.Services[0];
  EXPECT_EQ(info.Char("20")->Value(), hap::Value(std::string("Broadlink")));
  EXPECT_EQ(info.Char("21")->Value(), hap::Value(std::string("RM 2737")));
  EXPECT_EQ(info.Char("23")->Value(), hap::Value(std::string("TV")));
  EXPECT_EQ(info.Char("30")->Value(), hap::Value(std::string("34ea34c1a2b3")));
  EXPECT_EQ(info.Char("52")->Value(), hap::Value(std::string("1.0.0")));
  const auto& sw = *tv.Services[1];
  EXPECT_EQ(sw.Type, "49");
  EXPECT_TRUE(sw.Primary);
  // The switch service takes 16 and its characteristics the next two numbers. Controllers address
  // characteristics by these IDs, so a change in the numbering should fail here.
  EXPECT_EQ(sw.IID, 16u);
  ASSERT_EQ(sw.Chars.size(), 2u);
  EXPECT_EQ(sw.Chars[0]->Type, "23");
  EXPECT_EQ(sw.Chars[0]->IID, 17u);
  EXPECT_EQ(sw.Chars[1]->Type, "25");
  EXPECT_EQ(sw.Chars[1]->IID, 18u);
  EXPECT_EQ(sw.Chars[1]->Value(), hap::Value(false));

  const auto& sensors = *dev->Accessories[2];
  EXPECT_EQ(sensors.AID, ids.aidOf("broadlink:34ea34c1a2b3"));
  ASSERT_EQ(sensors.Services.size(), 2u);  // an older RM: no humidity
  EXPECT_EQ(sensors.Services[1]->Type, "8A");
  EXPECT_TRUE(sensors.Services[1]->Primary);
  EXPECT_EQ(sensors.Services[1]->Chars[0]->Value(), hap::Value(std::string("Den Temperature")));
  EXPECT_EQ(sensors.Services[1]->Chars[2]->Type, "77");

  // 0x520b is above kNewerFamily (0x5000), so this device also gets a humidity service. The empty
  // name covers the fallback to "Broadlink" in the names shown.
  make(0x520b, {}, true, "");
  ASSERT_EQ(dev->Accessories.size(), 1u);
  const auto& rm4 = *dev->Accessories[0];
  EXPECT_EQ(rm4.Services[0]->Char("21")->Value(), hap::Value(std::string("RM 520b")));
  EXPECT_EQ(rm4.Services[0]->Char("23")->Value(), hap::Value(std::string("Broadlink")));
  ASSERT_EQ(rm4.Services.size(), 3u);
  EXPECT_EQ(rm4.Services[2]->Type, "82");
  EXPECT_FALSE(rm4.Services[2]->Primary);
  EXPECT_EQ(rm4.Services[2]->Chars[0]->Value(), hap::Value(std::string("Broadlink Humidity")));
  EXPECT_EQ(rm4.Services[2]->Chars[1]->Type, "10");

  make(0x2737, {}, false);
  EXPECT_TRUE(dev->Accessories.empty());
}

TEST_F(BroadlinkDevice, ButtonTurnsItselfOff) {
  make(0x2737, {{"TV", "2600ab", ""}}, false);
  auto& sw = on(0);
  // Written before run(), so the switch already holds true when the loop sends the code.
  ASSERT_TRUE(write(sw, true));
  run();
  ASSERT_TRUE(rm->WaitForSent(1));
  EXPECT_EQ(rm->Sent()[0], testing::Hex("2600ab"));
  // On for a second on the clock: the poll's tick and the button's wait.
  ASSERT_TRUE(clock.WaitForTimers(2));
  EXPECT_EQ(sw.Value(), hap::Value(true));
  // One second fires the button's timer but not the poll's, which is due after a minute.
  clock.Advance(kButtonShown);
  ASSERT_TRUE(events.waitFor(1));
  // Exactly one event: Home's own write gave none, and the only change sent is the switch turning
  // itself off.
  EXPECT_EQ(events.values(), std::vector<hap::Value>{hap::Value(false)});
  // Switching a button off sends nothing.
  ASSERT_TRUE(write(sw, false));
  EXPECT_EQ(rm->Sent().size(), 1u);
}

// A failed send puts every kind of switch back where it was before Home's
// write, with an event: at once for a button, and for an on/off pair too
// (off after a failed on, on after a failed off), instead of leaving Home
// showing a state the device was never put in.
TEST_F(BroadlinkDevice, FailedSendPutsTheSwitchBack) {
  make(0x2737, {{"TV", "2600ab", ""}, {"Fan", "2600cd", "2600ef"}}, false);
  // The client keeps its session on -5, so each further send fails with this same answer rather
  // than through a new handshake.
  rm->Fail(kSendCode, -5);
  auto& button = on(0);
  auto& fan = on(1);
  ASSERT_TRUE(write(button, true));
  ASSERT_TRUE(write(fan, true));
  run();
  // The queue is sent in order, so once Fan's line is logged, TV's must be there as well. The
  // events are waited for separately below.
  ASSERT_TRUE(log.WaitFor(R"(broadlink 34ea34c1a2b3: send "Fan": )"));
  EXPECT_TRUE(log.Has(R"(broadlink 34ea34c1a2b3: send "TV": broadlink: the device answered error -5)"));
  EXPECT_TRUE(log.Has(R"(broadlink 34ea34c1a2b3: send "Fan": broadlink: the device answered error -5)"));
  ASSERT_TRUE(events.waitFor(2));
  EXPECT_EQ(button.Value(), hap::Value(false));
  EXPECT_EQ(fan.Value(), hap::Value(false));

  // Puts the pair on first, so that the failing off write has true as the value to return to.
  fan.Update(true);
  ASSERT_TRUE(write(fan, false));
  ASSERT_TRUE(log.WaitFor(R"(broadlink 34ea34c1a2b3: send "Fan off": )"));
  ASSERT_TRUE(events.waitFor(3));
  EXPECT_EQ(fan.Value(), hap::Value(true));
  EXPECT_EQ(events.values().back(), hap::Value(true));
}

TEST_F(BroadlinkDevice, PairSendsBothCodesAndStays) {
  make(0x520b, {{"Fan", "2600cd", "2600ef"}}, false);
  auto& fan = on(0);
  run();
  ASSERT_TRUE(write(fan, true));
  ASSERT_TRUE(rm->WaitForSent(1));
  ASSERT_TRUE(write(fan, false));
  ASSERT_TRUE(rm->WaitForSent(2));
  EXPECT_EQ(rm->Sent(), (std::vector<Bytes>{testing::Hex("2600cd"), testing::Hex("2600ef")}));
  EXPECT_EQ(fan.Value(), hap::Value(false));
  // A pair neither turns itself off nor, after good sends, gets put back, so no event is expected.
  EXPECT_TRUE(events.values().empty());
}

TEST_F(BroadlinkDevice, FullQueueRefusesTheWrite) {
  make(0x2737, {{"TV", "2600ab", ""}}, false);
  auto& sw = *dev->Accessories[0]->Services[1]->Chars[1];
  // The run loop is never started, so nothing drains the queue: writes 1 to 16 fill it and the
  // 17th is refused.
  for (std::size_t i = 0; i < kQueue; ++i) ASSERT_TRUE(sw.OnWrite(hap::Value(true))) << i;
  auto r = sw.OnWrite(hap::Value(true));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "broadlink: too many codes waiting to be sent");
  EXPECT_EQ(hap::toStatus(r.error()).Code, hap::kUnableToCommunicate);
}

TEST_F(BroadlinkDevice, PollsCountMissesAndShowSensors) {
  make(0x520b, {{"TV", "2600ab", ""}}, true);
  std::vector<std::optional<platform::Error>> reports;
  dev->Report = [&](const std::optional<platform::Error>& e) { reports.push_back(e); };
  auto& temp = *dev->Accessories[1]->Services[1]->Chars[1];
  auto& fault = *dev->Accessories[1]->Services[1]->Chars[2];
  auto& hum = *dev->Accessories[1]->Services[2]->Chars[1];
  auto& humFault = *dev->Accessories[1]->Services[2]->Chars[2];
  const auto bg = platform::Context::Background();

  // Whole units and hundredths for this family: 0x16 and 0x32 are 22 + 50/100 = 22.5, and 0x2d and
  // 0x00 are 45.0.
  rm->SetSensors({0x16, 0x32, 0x2d, 0x00});
  dev->Poll(bg);
  EXPECT_EQ(temp.Value(), hap::Value(22.5));
  EXPECT_EQ(hum.Value(), hap::Value(45.0));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0]);

  rm->Silence(true);
  // One poll more than kMissedPolls, to show that the fourth miss changes nothing further. Every
  // miss is still reported, hence four errors after the first good report.
  for (int i = 0; i < 4; ++i) dev->Poll(bg);
  // Two misses keep the accessories answering; the third logs once and
  // takes them down.
  EXPECT_EQ(log.All().find("answering again"), std::string::npos);
  EXPECT_TRUE(log.Has("broadlink 34ea34c1a2b3: emulator: no answer"));
  EXPECT_EQ(std::count_if(reports.begin(), reports.end(), [](const auto& e) { return e.has_value(); }), 4);
  for (const auto& a : dev->Accessories) EXPECT_FALSE(a->Reachable());
  EXPECT_EQ(fault.Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(humFault.Value(), hap::Value(std::int64_t{1}));
  // The last reading stays in place during the outage; the fault characteristics and reachability
  // carry the news.
  EXPECT_EQ(temp.Value(), hap::Value(22.5));

  // Out-of-range humidity is left as it was; any temperature is shown.
  rm->Silence(false);
  // Reads as 120.0 for both: the temperature is taken, while a humidity above 100 percent is
  // dropped and 45.0 stays.
  rm->SetSensors({120, 0, 120, 0});
  dev->Poll(bg);
  EXPECT_TRUE(log.Has("broadlink 34ea34c1a2b3: answering again"));
  for (const auto& a : dev->Accessories) EXPECT_TRUE(a->Reachable());
  EXPECT_EQ(fault.Value(), hap::Value(std::int64_t{0}));
  EXPECT_EQ(temp.Value(), hap::Value(120.0));
  EXPECT_EQ(hum.Value(), hap::Value(45.0));
  dev->Poll(bg);
  const std::string all = log.All();
  // First and last match at the same place means the line was logged once, although two polls
  // succeeded.
  EXPECT_EQ(all.find("answering again"), all.rfind("answering again"));
}

TEST_F(BroadlinkDevice, PollWithoutSensorsIsAHandshake) {
  make(0x2737, {{"TV", "2600ab", ""}}, false);
  run();
  ASSERT_TRUE(rm->WaitForRequests(1));
  // Waits until the loop has armed its next tick. Advancing the clock earlier would leave that
  // tick a full minute away, and the second request would never come.
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(kPollEvery));
  clock.Advance(kPollEvery);
  ASSERT_TRUE(rm->WaitForRequests(2));
  ASSERT_TRUE(clock.WaitForTimers(1));
  // Each poll makes a new handshake even though the first one left a session, because Auth doesn't
  // look for an existing one.
  EXPECT_EQ(rm->Auths(), 2);
  EXPECT_TRUE(clock.DueIn(kPollEvery));
}

}  // namespace
}  // namespace brivanta::drivers::broadlink
