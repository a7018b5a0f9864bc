#include "internal/drivers/flo/hap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/flo/fake_cloud_test.h"
#include "pellow/hap/status.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::flo {
namespace {

namespace hap = pellow::hap;
using namespace std::chrono_literals;

TEST(FloRecord, KindsMACsFirmwareAndModes) {
  EXPECT_EQ(KindFor("flo_device_v2"), "shutoff");
  EXPECT_EQ(KindFor("flo_device"), "shutoff");
  EXPECT_EQ(KindFor("puck_oem"), "detector");
  EXPECT_EQ(KindFor("puck"), "");
  EXPECT_EQ(MAC("AA-BB-CC-DD-EE-FF"), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(MAC("aabbccddeeff"), "aa:bb:cc:dd:ee:ff");
  EXPECT_EQ(MAC("aa:bb:cc"), "");
  for (const char* m : {"control", "close-only", "read-only"}) EXPECT_EQ(ValveMode(m).value_or("?"), m);
  auto bad = ValveMode("open");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "flo: valve mode \"open\": want control, close-only or read-only");

  auto in = ParseInfo(R"({"id":"d1","macAddress":"AA-BB-CC-DD-EE-FF","nickname":"Main","deviceType":"flo_device_v2",
    "deviceModel":"flo_device_075_v2","serialNumber":"S1","fwVersion":"6.1.3","location":{"id":"L"},
    "telemetry":{"current":{"tempF":50}}})");
  ASSERT_TRUE(in);
  const Device d = Saved(*in);
  EXPECT_EQ(d.toJSON().dump(),
            R"({"id":"d1","location_id":"L","mac":"aa:bb:cc:dd:ee:ff","name":"Main","type":"flo_device_v2",)"
            R"("model":"flo_device_075_v2","serial":"S1","firmware":"6.1.3","temperature":true})");
  EXPECT_EQ(Device::fromJSON(d.toJSON()).value_or(Device{}), d);
  EXPECT_EQ(Saved(Info{}).toJSON().dump(), R"({"id":"","name":"","type":""})");
}

TEST(FloRecord, DerivedValues) {
  Info in;
  EXPECT_FALSE(Celsius(in));
  in.Telemetry.TempF = 212;
  EXPECT_FALSE(Celsius(in));
  in.Telemetry.TempF = 50;
  EXPECT_DOUBLE_EQ(Celsius(in).value_or(-1), 10);
  in.Valve = {.Target = "closed", .LastKnown = "open"};
  EXPECT_TRUE(Open(in));
  EXPECT_FALSE(TargetOpen(in));
  in.Valve.Target.clear();
  EXPECT_TRUE(TargetOpen(in));
  struct Case {
    std::optional<double> level, okMin;
    bool low;
  } const cases[] = {{std::nullopt, std::nullopt, false}, {19.9, std::nullopt, true}, {20, std::nullopt, false},
                     {19.9, 0.0, true},                    {25, 30.0, true},         {35, 30.0, false}};
  for (const Case& c : cases) {
    in.BatteryLevel = c.level;
    in.BatteryOKMin = c.okMin;
    EXPECT_EQ(LowBattery(in), c.low) << c.level.value_or(-1) << " " << c.okMin.value_or(-1);
  }
}

class FloDeviceTest : public ::testing::Test {
 protected:
  FloDeviceTest() {
    cloud.legacyStamp = 1768496400;  // the fake clock's start
    client = std::make_shared<Client>(cloud.settings());
    client->Email = "a@example.com";
    client->Password = "pw";
    client->HTTP = cloud.http();
    client->Clock = &clock;
  }
  ~FloDeviceTest() override { tasks.Wait(); }

  std::shared_ptr<HomeDevice> make(const Device& d, const std::string& mode = "control") {
    auto dev = NewDevice(client, mode, ids, log.Func(), d, clock, tasks);
    EXPECT_TRUE(dev) << dev.error().Text();
    return dev ? *dev : nullptr;
  }
  static Device shutoff(bool temperature = true) {
    return {.ID = "s1", .Location = "", .MAC = "", .Name = "Main", .Type = "flo_device_v2", .Model = "",
            .Serial = "", .Firmware = "6.1", .Temperature = temperature};
  }
  static std::shared_ptr<hap::Characteristic> ch(const HomeDevice& d, const char* svc, const char* type) {
    for (const auto& s : d.Accessory->Services) {
      if (s->Type == svc) return s->Char(type);
    }
    return nullptr;
  }
  static std::int64_t num(const HomeDevice& d, const char* svc, const char* type) {
    auto c = ch(d, svc, type);
    if (!c) return -99;
    const hap::Value v = c->Value();
    if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
    if (const auto* f = std::get_if<double>(&v)) return static_cast<std::int64_t>(*f * 10);  // tenths
    return -98;
  }
  static std::int64_t status(const platform::Result<void>& r) { return r ? 0 : hap::toStatus(r.error()).Code; }

  platform::Context ctx = platform::Context::Background();
  testing::fakeCloud cloud;
  platform::testing::FakeClock clock;
  platform::testing::LogLines log;
  driver::testing::testIDs ids;
  std::shared_ptr<Client> client;
  platform::TaskGroup tasks;
};

TEST_F(FloDeviceTest, TheServicesOfEachKind) {
  auto s = make(shutoff());
  ASSERT_TRUE(s);
  std::vector<std::string> types;
  for (const auto& svc : s->Accessory->Services) types.push_back(svc->Type);
  EXPECT_EQ(types, (std::vector<std::string>{"3E", "D0", "83", "8A"}));
  EXPECT_TRUE(s->Accessory->Services[1]->Primary);
  EXPECT_EQ(s->Accessory->Services[1]->IID, 16u);  // the key's first block
  EXPECT_EQ(ch(*s, "3E", "52")->Value(), hap::Value(std::string("1.0.0")));
  EXPECT_EQ(ch(*s, "3E", "30")->Value(), hap::Value(std::string("s1")));
  EXPECT_EQ(ch(*s, "3E", "21")->Value(), hap::Value(std::string("Smart Water Shutoff")));
  EXPECT_EQ(ch(*s, "83", "23")->Value(), hap::Value(std::string("Main Alert")));
  EXPECT_EQ(ch(*s, "8A", "23")->Value(), hap::Value(std::string("Main Water")));
  EXPECT_EQ(ch(*s, "D0", "B0")->Perms, (std::vector<std::string>{"pr", "pw", "ev"}));
  EXPECT_TRUE(ch(*s, "D0", "B0")->OnWrite);

  Device plain = shutoff(false);
  plain.ID = "s2";
  auto ro = make(plain, "read-only");
  types.clear();
  for (const auto& svc : ro->Accessory->Services) types.push_back(svc->Type);
  EXPECT_EQ(types, (std::vector<std::string>{"3E", "D0", "83"}));
  EXPECT_EQ(ch(*ro, "D0", "B0")->Perms, (std::vector<std::string>{"pr", "ev"}));
  EXPECT_FALSE(ch(*ro, "D0", "B0")->OnWrite);

  plain.ID = "s3";
  auto odd = make(plain, "sometimes");
  EXPECT_FALSE(ch(*odd, "D0", "B0")->OnWrite);
  EXPECT_TRUE(log.Has("flo: valve mode \"sometimes\": want control, close-only or read-only; using read-only"));

  auto det = make({.ID = "p1", .Location = "", .MAC = "", .Name = "", .Type = "puck_oem", .Model = "", .Serial = "",
                   .Firmware = "", .Temperature = false});
  types.clear();
  for (const auto& svc : det->Accessory->Services) types.push_back(svc->Type);
  EXPECT_EQ(types, (std::vector<std::string>{"3E", "83", "8A", "82", "96"}));
  EXPECT_EQ(ch(*det, "83", "23")->Value(), hap::Value(std::string("Smart Water Detector")));
  EXPECT_EQ(ch(*det, "82", "23")->Value(), hap::Value(std::string("Smart Water Detector Humidity")));
  EXPECT_EQ(num(*det, "96", "8F"), 2);

  auto none = NewDevice(client, "control", ids, nullptr, {.ID = "x", .Location = "", .MAC = "", .Name = "",
                                                          .Type = "puck", .Model = "", .Serial = "", .Firmware = "",
                                                          .Temperature = false},
                        clock, tasks);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

TEST_F(FloDeviceTest, PollsShowTheRecordAndFaults) {
  cloud.setDevice("s1", {{"deviceType", "flo_device_v2"},
                         {"isConnected", true},
                         {"valve", {{"target", "closed"}, {"lastKnown", "open"}}},
                         {"telemetry", {{"current", {{"tempF", 212}}}}},
                         {"notifications", {{"pending", {{"criticalCount", 1}}}}}});
  auto s = make(shutoff());
  std::vector<bool> reports;
  s->Report = [&](const std::optional<platform::Error>& e) { reports.push_back(!e); };

  cloud.queue("GET /api/v2/devices/s1", 500);
  s->Poll(ctx);
  EXPECT_EQ(num(*s, "D0", "77"), 1);
  EXPECT_EQ(num(*s, "D0", "B0"), 0);
  EXPECT_EQ(num(*s, "D0", "D2"), 0);

  s->Poll(ctx);
  EXPECT_EQ(num(*s, "D0", "77"), 0);
  EXPECT_EQ(num(*s, "D0", "B0"), 0);  // closing
  EXPECT_EQ(num(*s, "D0", "D2"), 1);
  EXPECT_EQ(num(*s, "83", "70"), 1);
  EXPECT_EQ(num(*s, "8A", "77"), 1);  // 212 °F is no reading
  EXPECT_EQ(num(*s, "8A", "11"), 0);
  EXPECT_EQ(cloud.count("POST /api/v2/presence/me"), 1);

  for (int i = 0; i < 2; ++i) {
    cloud.queue("GET /api/v2/devices/s1", 500);
    s->Poll(ctx);
    EXPECT_EQ(num(*s, "D0", "77"), 0);  // still the record's
  }
  EXPECT_EQ(log.Line("flo s1: "), "");
  cloud.queue("GET /api/v2/devices/s1", 500);
  s->Poll(ctx);
  EXPECT_EQ(num(*s, "D0", "77"), 1);
  EXPECT_EQ(num(*s, "83", "77"), 1);
  EXPECT_EQ(log.Line("flo s1: "), "flo s1: flo: device: HTTP 500");
  EXPECT_EQ(status(ch(*s, "D0", "B0")->OnWrite(hap::Value(std::int64_t{0}))), hap::kUnableToCommunicate);
  EXPECT_EQ(cloud.count("POST /api/v2/devices/s1"), 0);

  cloud.setDevice("s1", {{"deviceType", "flo_device_v2"}, {"isConnected", false},
                         {"telemetry", {{"current", {{"tempF", 50}}}}}});
  s->Poll(ctx);
  EXPECT_TRUE(log.Has("flo s1: answering again"));
  EXPECT_EQ(num(*s, "D0", "77"), 1);  // not connected
  EXPECT_EQ(num(*s, "8A", "11"), 100);
  EXPECT_EQ(reports, (std::vector<bool>{false, true, false, false, false, true}));
}

TEST_F(FloDeviceTest, DetectorReadings) {
  auto d = make({.ID = "p1", .Location = "", .MAC = "", .Name = "Basement", .Type = "puck_oem", .Model = "",
                 .Serial = "", .Firmware = "", .Temperature = false});
  struct Case {
    nlohmann::json battery;
    std::int64_t level, low;
  } const cases[] = {{{{"level", 120}}, 100, 0}, {{{"level", -5}}, 0, 1}, {{{"level", 55.9}}, 55, 0},
                     {{{"level", 19.9}}, 19, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.battery.dump());
    cloud.setDevice("p1", {{"deviceType", "puck_oem"}, {"isConnected", true}, {"battery", c.battery},
                           {"fwProperties", {{"telemetry_water", true}}}, {"telemetry", {{"current", {{"tempF", 32}}}}}});
    d->Poll(ctx);
    EXPECT_EQ(num(*d, "96", "68"), c.level);
    EXPECT_EQ(num(*d, "96", "79"), c.low);
    EXPECT_EQ(num(*d, "83", "70"), 1);
    EXPECT_EQ(num(*d, "82", "77"), 1);  // no humidity reading
    EXPECT_EQ(num(*d, "8A", "77"), 0);
  }
  cloud.setDevice("p1", {{"deviceType", "puck_oem"}, {"isConnected", true},
                         {"telemetry", {{"current", {{"humidity", 140}}}}}});
  d->Poll(ctx);
  EXPECT_EQ(num(*d, "82", "10"), 1000);
  EXPECT_EQ(num(*d, "82", "77"), 0);
  EXPECT_EQ(num(*d, "83", "70"), 0);
  EXPECT_EQ(num(*d, "8A", "77"), 1);
  EXPECT_EQ(num(*d, "8A", "11"), 0);  // left at its last reading (0 °C)
}

TEST_F(FloDeviceTest, CloseOnlyRefusesToOpenAndShowsThePositionAgain) {
  cloud.setDevice("s1", {{"deviceType", "flo_device_v2"}, {"isConnected", true},
                         {"valve", {{"target", "closed"}, {"lastKnown", "closed"}}}});
  auto s = make(shutoff(), "close-only");
  s->Poll(ctx);
  auto active = ch(*s, "D0", "B0");
  EXPECT_EQ(status(active->OnWrite(hap::Value(std::int64_t{1}))), hap::kReadOnly);
  EXPECT_TRUE(log.Has("flo s1: Home asked to open the valve; close-only, so not sent"));
  active->SetValue(std::int64_t{1});  // as a server that kept the write would show it
  clock.Advance(100ms);
  EXPECT_EQ(num(*s, "D0", "B0"), 0);
  EXPECT_EQ(cloud.count("POST /api/v2/devices/s1"), 0);

  EXPECT_EQ(status(active->OnWrite(hap::Value(std::int64_t{0}))), 0);
  tasks.Wait();
  ASSERT_EQ(cloud.count("POST /api/v2/devices/s1"), 1);
  EXPECT_TRUE(log.Has("flo s1: Home asked to close the valve"));
}

TEST_F(FloDeviceTest, WritesWhileOneIsSentCollapseIntoTheLast) {
  cloud.setDevice("s1", {{"deviceType", "flo_device_v2"}, {"isConnected", true},
                         {"valve", {{"target", "open"}, {"lastKnown", "open"}}}});
  std::promise<void> inFlight, release;
  auto released = release.get_future().share();
  std::atomic<int> posts{0};
  cloud.onRequest = [&](const std::string& key) {
    if (key == "POST /api/v2/devices/s1" && posts++ == 0) {
      inFlight.set_value();
      released.wait();
    }
  };
  auto s = make(shutoff());
  s->Poll(ctx);
  auto active = ch(*s, "D0", "B0");
  ASSERT_EQ(status(active->OnWrite(hap::Value(std::int64_t{0}))), 0);
  inFlight.get_future().wait();
  ASSERT_EQ(status(active->OnWrite(hap::Value(std::int64_t{1}))), 0);
  ASSERT_EQ(status(active->OnWrite(hap::Value(true))), 0);
  release.set_value();
  tasks.Wait();
  auto sent = cloud.requests("POST /api/v2/devices/s1");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(sent[0].body)["valve"]["target"], "closed");
  EXPECT_EQ(nlohmann::json::parse(sent[1].body)["valve"]["target"], "open");
  EXPECT_EQ(num(*s, "D0", "B0"), 1);

  // The cloud refusing: the position last reported comes back.
  cloud.queue("POST /api/v2/devices/s1", 500);
  ASSERT_EQ(status(active->OnWrite(hap::Value(std::int64_t{0}))), 0);
  tasks.Wait();
  EXPECT_TRUE(log.Has("flo s1: close the valve: flo: valve: HTTP 500"));
  EXPECT_EQ(num(*s, "D0", "B0"), 1);

  // Reads follow 10 s and 30 s after each command.
  const int before = cloud.count("GET /api/v2/devices/s1");
  auto [runCtx, cancel] = platform::WithCancel(ctx);
  std::thread loop([&, c = runCtx] { s->Run(c); });
  auto reads = [&](int n) {
    // Waits on the reads themselves; the limit only ends a broken run.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (cloud.count("GET /api/v2/devices/s1") < before + n && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    return cloud.count("GET /api/v2/devices/s1") - before;
  };
  EXPECT_EQ(reads(1), 1);  // at once
  clock.Advance(10s);
  EXPECT_EQ(reads(2), 2);
  clock.Advance(20s);
  EXPECT_EQ(reads(3), 3);
  cancel();
  loop.join();
}

}  // namespace
}  // namespace brivanta::drivers::flo
