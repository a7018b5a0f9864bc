#include "internal/drivers/wemo/hap.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/wemo/fake_wemo_test.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::wemo {
namespace {

namespace hap = pellow::hap;
using driver::testing::testIDs;

// Counts the events a served characteristic would send.
class wemoEventCount final : public hap::EventSink {
 public:
  void notify(hap::Characteristic&, const hap::conn*) override { ++events; }
  void notifyValue(hap::Characteristic&, const hap::conn*, hap::Value, bool) override { ++events; }
  std::atomic<int> events{0};
};

class WemoDevice : public ::testing::Test {
 protected:
  void make(const std::string& kind) {
    auto d = NewDevice(Client{.Host = fake.Host()}, ids, log.Func(),
                       Config{"221617K0101234", "Kitchen", fake.Host(), kind, "Socket", "WeMo_WW_2.00.123.PVT", ""},
                       &clock);
    ASSERT_TRUE(d) << d.error().Text();
    dev = *d;
    main = dev->Accessory->Services.at(1);
    for (const auto& c : main->Chars) c->bind(&sink, dev->Accessory->AID);
  }
  std::shared_ptr<hap::Characteristic> ch(const char* type) const { return main->Char(type); }
  void setState(const std::string& state, const std::string& brightness = "") {
    std::lock_guard lk(fake.mu);
    fake.state = state;
    fake.brightness = brightness;
  }
  std::string lastSet() {
    auto s = fake.Sets();
    return s.empty() ? "" : s.back();
  }
  static std::string body(const std::string& args) { return soapBody("SetBinaryState", args); }

  testing::fakeWemo fake;
  testIDs ids;
  platform::testing::LogLines log;
  platform::testing::FakeClock clock;
  wemoEventCount sink;
  std::shared_ptr<Device> dev;
  std::shared_ptr<hap::Service> main;
  const platform::Context ctx = platform::Context::Background();
};

std::vector<std::string> typesOf(const hap::Service& s) {
  std::vector<std::string> out;
  for (const auto& c : s.Chars) out.push_back(c->Type);
  return out;
}

TEST_F(WemoDevice, TheAccessoryByKind) {
  struct Case {
    std::string kind, service, block;
    std::vector<std::string> chars;
  };
  const Case cases[] = {
      {"controllee", "47", "outlet", {"23", "25", "26", "77"}},
      {"insight", "47", "outlet", {"23", "25", "26", "77"}},
      {"lightswitch", "49", "switch", {"23", "25", "77"}},
      {"dimmer", "43", "light", {"23", "25", "8", "77"}},
      {"bridge", "47", "outlet", {"23", "25", "26", "77"}},
  };
  for (const Case& c : cases) {
    make(c.kind);
    EXPECT_EQ(main->Type, c.service) << c.kind;
    EXPECT_TRUE(main->Primary);
    EXPECT_EQ(typesOf(*main), c.chars) << c.kind;
    const std::uint64_t block = *ids.Block("wemo:221617K0101234", c.block);
    EXPECT_EQ(main->IID, block * 16) << c.kind;
    EXPECT_EQ(main->Chars[0]->IID, block * 16 + 1);
  }
  const auto& info = dev->Accessory->Services.at(0);
  EXPECT_EQ(info->IID, 1u);
  EXPECT_EQ(info->Char("20")->Value(), hap::Value(std::string("Belkin")));
  EXPECT_EQ(info->Char("21")->Value(), hap::Value(std::string("Socket")));
  EXPECT_EQ(info->Char("30")->Value(), hap::Value(std::string("221617K0101234")));
  EXPECT_EQ(info->Char("52")->Value(), hap::Value(std::string("2.0.123")));
  EXPECT_EQ(dev->Accessory->AID, *ids.AID("wemo:221617K0101234"));
}

TEST(WemoFirmware, ShownInHome) {
  const std::pair<const char*, const char*> cases[] = {
      {"WeMo_WW_2.00.123.PVT", "2.0.123"}, {"X_1.2", "1.2.0"},   {"none", "1.0.0"},
      {"", "1.0.0"},                       {"v7", "1.0.0"},      {"3.4.5.6", "3.4.5"},
      {"WeMo_WW_2.00.11057.PVT-OWRT-SNSV2", "2.0.11057"},
  };
  for (const auto& [saved, want] : cases) EXPECT_EQ(firmwareText(saved), want) << saved;
}

TEST(WemoSaved, FromASetupAndBack) {
  wemo::Setup s{" urn:Belkin:device:insight:1", " Hall ", "Belkin", " Insight ", "S9", "uuid:x", " AA ", " WeMo_1.2 "};
  const Config c = FromSetup("10.0.0.5:49154", s);
  EXPECT_EQ(c, (Config{"S9", "Hall", "10.0.0.5:49154", "insight", "Insight", "WeMo_1.2", "AA"}));
  EXPECT_EQ(c.toJSON().dump(),
            R"({"id":"S9","name":"Hall","host":"10.0.0.5:49154","kind":"insight","model":"Insight",)"
            R"("firmware":"WeMo_1.2","mac":"AA"})");
  EXPECT_EQ((Config{.ID = "S9", .Host = "h", .Kind = "dimmer"}).toJSON().dump(),
            R"({"id":"S9","host":"h","kind":"dimmer"})");
  EXPECT_EQ(Config::fromJSON(c.toJSON()), c);
}

TEST_F(WemoDevice, PlugWrites) {
  make("controllee");
  ASSERT_TRUE(ch("25")->OnWrite(true));
  EXPECT_EQ(lastSet(), body("<BinaryState>1</BinaryState>"));
  EXPECT_EQ(ch("26")->Value(), hap::Value(true));
  ASSERT_TRUE(ch("25")->OnWrite(std::int64_t{1}));  // not a bool: off
  EXPECT_EQ(lastSet(), body("<BinaryState>0</BinaryState>"));
  EXPECT_EQ(ch("26")->Value(), hap::Value(false));
}

TEST_F(WemoDevice, DimmerWrites) {
  make("dimmer");
  struct Case {
    hap::Value written;
    std::string args;
    bool on;  // On afterwards
  };
  const Case cases[] = {
      {std::int64_t{30}, "<BinaryState>1</BinaryState><brightness>30</brightness>", true},
      {std::int64_t{0}, "<BinaryState>0</BinaryState>", true},  // On is left to the next poll
      {49.5, "<BinaryState>1</BinaryState><brightness>50</brightness>", true},
      {0.4, "<BinaryState>0</BinaryState>", true},
      {std::int64_t{250}, "<BinaryState>1</BinaryState><brightness>100</brightness>", true},
      {std::string("x"), "<BinaryState>0</BinaryState>", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ch("8")->OnWrite(c.written));
    EXPECT_EQ(lastSet(), body(c.args));
    EXPECT_EQ(ch("25")->Value(), hap::Value(c.on));
  }
}

TEST_F(WemoDevice, PollsShowTheState) {
  make("dimmer");
  struct Case {
    std::string state, brightness;
    bool on;
    std::int64_t bri;
  };
  const Case cases[] = {
      {"1", "40", true, 40},
      {"0", "0", false, 40},  // a brightness of 0 leaves Brightness
      {"8", "", true, 40},
      {"1", "150", true, 100},
  };
  for (const Case& c : cases) {
    setState(c.state, c.brightness);
    ASSERT_TRUE(dev->Poll(ctx));
    EXPECT_EQ(ch("25")->Value(), hap::Value(c.on)) << c.state;
    EXPECT_EQ(ch("8")->Value(), hap::Value(c.bri)) << c.state << " " << c.brightness;
    EXPECT_EQ(ch("77")->Value(), hap::Value(std::int64_t{0}));
  }
  make("insight");
  setState("1");
  ASSERT_TRUE(dev->Poll(ctx));
  EXPECT_EQ(ch("26")->Value(), hap::Value(true));
}

TEST_F(WemoDevice, AnUnchangedPollSendsNoEvents) {
  make("controllee");
  setState("1");
  ASSERT_TRUE(dev->Poll(ctx));
  EXPECT_GT(sink.events.load(), 0);
  sink.events = 0;
  ASSERT_TRUE(dev->Poll(ctx));
  EXPECT_EQ(sink.events.load(), 0);
  setState("0");
  ASSERT_TRUE(dev->Poll(ctx));
  EXPECT_EQ(sink.events.load(), 2) << "On and Outlet In Use";
}

TEST_F(WemoDevice, AFailedPollRaisesStatusFaultAndAFailedWriteIsLogged) {
  make("controllee");
  setState("1");
  ASSERT_TRUE(dev->Poll(ctx));
  {
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{500, {}, "busy"};
  }
  auto r = dev->Poll(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "wemo: POST /upnp/control/basicevent1: 500 Internal Server Error");
  EXPECT_EQ(ch("77")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(ch("25")->Value(), hap::Value(true));
  auto w = ch("25")->OnWrite(false);
  ASSERT_FALSE(w);
  EXPECT_TRUE(log.Has("wemo: Kitchen: wemo: POST /upnp/control/basicevent1: 500 Internal Server Error"));
  EXPECT_EQ(ch("26")->Value(), hap::Value(true)) << "a failed write leaves Outlet In Use";
}

// The run loop on an injected clock: polls at once, 10 s after a good poll,
// 20, 40, 60, 60 s through failures, and 10 s again after the first success.
TEST_F(WemoDevice, ThePollCadence) {
  make("controllee");
  const std::vector<bool> answers = {true, false, false, false, false, true};
  const std::vector<std::chrono::seconds> waits = {std::chrono::seconds(10), std::chrono::seconds(20),
                                                   std::chrono::seconds(40), std::chrono::seconds(60),
                                                   std::chrono::seconds(60), std::chrono::seconds(10)};
  std::mutex mu;
  std::vector<bool> reports;
  dev->Report = [&](const std::optional<platform::Error>& err) {
    std::lock_guard lk(mu);
    reports.push_back(!err);
  };
  auto [c, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("run", [&, c = c] { dev->Run(c); }));
  for (std::size_t i = 0; i < waits.size(); ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1)) << "poll " << i << " armed no wait";
    EXPECT_TRUE(clock.DueIn(waits[i])) << "after poll " << i << " the wait is not " << waits[i].count() << " s";
    {
      // What the next poll finds.
      std::lock_guard lk(fake.mu);
      if (i + 1 < answers.size() && !answers[i + 1]) {
        fake.override = platform::http::ServerResponse{503, {}, "down"};
      } else {
        fake.override.reset();
      }
    }
    clock.Advance(waits[i]);
  }
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  tasks.Wait();
  std::lock_guard lk(mu);
  EXPECT_EQ(reports, (std::vector<bool>{true, false, false, false, false, true, true}));
}

TEST_F(WemoDevice, AWriteAfterTheDeviceIsGoneFails) {
  make("controllee");
  auto on = ch("25");
  dev.reset();
  EXPECT_FALSE(on->OnWrite(true));
  EXPECT_TRUE(fake.Sets().empty());
}

}  // namespace
}  // namespace brivanta::drivers::wemo
