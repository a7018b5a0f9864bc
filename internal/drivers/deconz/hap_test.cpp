#include "internal/drivers/deconz/hap.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/deconz/fake_gateway_test.h"
#include "internal/lights/skeleton.h"
#include "pellow/hap/service.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::deconz {
namespace {

namespace hap = pellow::hap;
using testing::fakeGateway;
using testing::kKey;

// The known answers of the scales, with their arithmetic.
TEST(DeconzScales, KnownAnswers) {
  EXPECT_EQ(BriFromPercent(1), 3);      // 2.54 rounds to 3
  EXPECT_EQ(BriFromPercent(100), 254);
  EXPECT_EQ(BriFromPercent(0), 1);      // limited to 1
  EXPECT_EQ(BriFromPercent(150), 254);
  EXPECT_EQ(PercentFromBri(0), 1);
  EXPECT_EQ(PercentFromBri(1), 1);      // 0.39 rounds to 0, limited to 1
  EXPECT_EQ(PercentFromBri(127), 50);   // 50.0
  EXPECT_EQ(PercentFromBri(254), 100);
  EXPECT_EQ(HueFromDegrees(360), 65535);
  EXPECT_EQ(HueFromDegrees(180), 32768);  // 32767.5 rounds away from zero
  EXPECT_EQ(HueFromDegrees(-5), 0);
  EXPECT_EQ(HueFromDegrees(std::nan("")), 0);
  EXPECT_DOUBLE_EQ(DegreesFromHue(65535), 360);
  EXPECT_DOUBLE_EQ(DegreesFromHue(70000), 360);
  EXPECT_EQ(SatFromPercent(100), 254);
  EXPECT_EQ(SatFromPercent(50), 127);
  EXPECT_EQ(SatFromPercent(std::nan("")), 0);
  EXPECT_DOUBLE_EQ(PercentFromSat(127), 50);
  EXPECT_DOUBLE_EQ(PercentFromSat(300), 100);
}

TEST(DeconzDevices, FromTheGatewaysLists) {
  auto lights = decodeLights(testing::defaultLights().dump());
  auto sensors = decodeSensors(testing::defaultSensors().dump());
  ASSERT_TRUE(lights && sensors);
  (*lights)["9"] = Light{.Name = "No ID", .Type = "Dimmable light"};
  (*lights)["10"] = Light{.Name = "Case", .Type = "dimmable light", .UniqueID = "aa"};
  const std::vector<Device> got = Devices(*lights, *sensors);
  std::vector<std::string> ids;
  for (const Device& d : got) ids.push_back(d.ID);
  // Sorted by ID, the configuration tool, the daylight sensor, the light
  // without an ID and the type in the wrong case left out.
  EXPECT_EQ(ids, (std::vector<std::string>{"00:0d:6f:00:11:22:33:44-01", "00:15:8d:00:01:02:03:04-01-0406",
                                           "00:15:8d:00:01:02:03:05-01-0402", "00:15:8d:00:aa:aa:aa:aa-01",
                                           "00:17:88:01:00:aa:bb:01-0b"}));
  EXPECT_EQ(got[4], (Device{"00:17:88:01:00:aa:bb:01-0b", "Extended color light", "Lamp", "Philips", "LCT015",
                            "1.50.2", false, 153, 500}));
  EXPECT_TRUE(got[1].Battery);
  EXPECT_FALSE(got[2].Battery);
}

TEST(DeconzConfig, RoundTrip) {
  const Config c{"00212EFFFF012345", "192.168.1.20:80", kKey, "",
                 {{"x-1", "Smart plug", "", "", "", "", false, 0, 0},
                  {"x-2", "ZHAPresence", "Hall", "Acme", "M1", "1.0", true, 0, 0}}};
  const auto j = c.toJSON();
  EXPECT_EQ(platform::json::Marshal(j),
            R"({"bridge_id":"00212EFFFF012345","host":"192.168.1.20:80","key":"A1B2C3D4E5","devices":[)"
            R"({"id":"x-1","type":"Smart plug"},)"
            R"({"id":"x-2","type":"ZHAPresence","name":"Hall","maker":"Acme","model":"M1","firmware":"1.0","battery":true}]})");
  auto back = Config::fromJSON(j);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, c);
}

std::vector<std::string> typesOf(const hap::Service& s) {
  std::vector<std::string> out;
  for (const auto& c : s.Chars) out.push_back(c->Type);
  return out;
}

TEST(DeconzNewGateway, TheAccessories) {
  driver::testing::testIDs ids;
  const Config cfg{"00212EFFFF012345", "127.0.0.1:1", kKey, "GW",
                   {{"a", "Extended color light", "Lamp", "", "", "2.1", false, 0, 0},
                    {"b", "Configuration tool", "Tool", "", "", "", false, 0, 0},
                    {"", "Smart plug", "No ID", "", "", "", false, 0, 0},
                    {"c", "ZHAPresence", "", "Acme", "M1", "", true, 0, 0},
                    {"d", "Window covering device", "Blind", "", "", "", false, 0, 0},
                    {"e", "Smart plug", "Plug", "", "", "", true, 0, 0},
                    {"f", "ZHALightLevel", "Lux", "", "", "", false, 0, 0}}};
  auto gw = NewGateway(Client{.Host = cfg.Host, .Key = cfg.Key}, ids, {}, cfg);
  ASSERT_TRUE(gw) << gw.error().Text();
  const auto& accs = (*gw)->Accessories;
  ASSERT_EQ(accs.size(), 5u);
  EXPECT_EQ(ids.aidOf("deconz:b"), 0u);
  EXPECT_EQ(accs[0]->AID, ids.aidOf("deconz:a"));

  const hap::Service& info = *accs[0]->Services[0];
  EXPECT_EQ(info.IID, 1u);
  EXPECT_EQ(info.Char("20")->Value(), hap::Value(std::string("deCONZ")));
  EXPECT_EQ(info.Char("21")->Value(), hap::Value(std::string("Extended color light")));
  EXPECT_EQ(info.Char("30")->Value(), hap::Value(std::string("a")));
  EXPECT_EQ(info.Char("52")->Value(), hap::Value(std::string("2.1.0")));
  const hap::Service& lamp = *accs[0]->Services[1];
  EXPECT_TRUE(lamp.Primary);
  EXPECT_EQ(lamp.IID, 16u);
  EXPECT_EQ(typesOf(lamp), (std::vector<std::string>{"23", "25", "8", "CE", "13", "2F", "77"}));
  EXPECT_EQ(lamp.Chars[0]->IID, 17u);
  EXPECT_EQ(lamp.Char("CE")->Min, 153);
  EXPECT_EQ(lamp.Char("CE")->Max, 500);

  // A motion sensor with a battery: named by its type, its maker and model.
  ASSERT_EQ(accs[1]->Services.size(), 3u);
  EXPECT_EQ(accs[1]->Services[0]->Char("23")->Value(), hap::Value(std::string("ZHAPresence")));
  EXPECT_EQ(accs[1]->Services[0]->Char("20")->Value(), hap::Value(std::string("Acme")));
  EXPECT_EQ(typesOf(*accs[1]->Services[1]), (std::vector<std::string>{"23", "22", "77"}));
  const hap::Service& battery = *accs[1]->Services[2];
  EXPECT_EQ(battery.Type, "96");
  EXPECT_EQ(battery.IID, 32u);
  EXPECT_EQ(typesOf(battery), (std::vector<std::string>{"68", "8F", "79"}));
  EXPECT_EQ(lights::number(battery.Char("8F")->Value()), 2);

  const hap::Service& cover = *accs[2]->Services[1];
  EXPECT_EQ(cover.Type, "8C");
  EXPECT_EQ(typesOf(cover), (std::vector<std::string>{"23", "6D", "7C", "72", "77"}));
  EXPECT_EQ(lights::number(cover.Char("72")->Value()), 2);
  EXPECT_EQ(cover.Char("7C")->Perms, (std::vector<std::string>{"pr", "pw", "ev"}));
  // A plug has no battery service, whatever was saved.
  ASSERT_EQ(accs[3]->Services.size(), 2u);
  EXPECT_EQ(typesOf(*accs[3]->Services[1]), (std::vector<std::string>{"23", "25", "26", "77"}));
  const hap::Service& lux = *accs[4]->Services[1];
  EXPECT_EQ(lux.Char("6B")->Unit, "lux");
  EXPECT_DOUBLE_EQ(lights::number(lux.Char("6B")->Value()), 0.0001);

  auto empty = NewGateway(Client{.Host = cfg.Host, .Key = cfg.Key}, ids, {}, Config{.BridgeID = "x"});
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->Accessories.empty());
  EXPECT_FALSE((*empty)->Poll(platform::Context::Background())) << "still polls the gateway";
}

// A gateway with the fake's lights and sensors saved, and a few more.
class DeconzGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    Config cfg{.BridgeID = "00212EFFFF012345", .Host = fake.Host(), .Key = kKey, .Name = "", .Devices = {}};
    auto l = Client{.Host = fake.Host(), .Key = kKey}.Lights(platform::Context::Background());
    auto s = Client{.Host = fake.Host(), .Key = kKey}.Sensors(platform::Context::Background());
    ASSERT_TRUE(l && s);
    cfg.Devices = Devices(*l, *s);
    // A light saved with a range the other way round, and one with none.
    cfg.Devices.push_back({"ct-1", "Color temperature light", "", "", "", "", false, 450, 300});
    cfg.Devices.push_back({"ct-2", "Color temperature light", "Desk", "", "", "", false, 0, 0});
    cfg.Devices.push_back({"hum", "ZHAHumidity", "Bath", "", "", "", false, 0, 0});
    cfg.Devices.push_back({"lux", "ZHALightLevel", "Light", "", "", "", false, 0, 0});
    cfg.Devices.push_back({"leak", "ZHAWater", "Sink", "", "", "", true, 0, 0});
    {
      std::lock_guard lk(fake.mu);
      fake.lights["7"] = {{"type", "Color temperature light"}, {"uniqueid", "ct-1"}, {"state", {{"ct", 520}}}};
      fake.lights["8"] = {{"type", "Color temperature light"}, {"uniqueid", "ct-2"}, {"state", {{"ct", 100}}}};
      fake.sensors["9"] = {{"type", "ZHAHumidity"}, {"uniqueid", "hum"}, {"state", {{"humidity", 4520}}}};
      fake.sensors["10"] = {{"type", "ZHALightLevel"}, {"uniqueid", "lux"}, {"state", {{"lux", 0}}}};
      fake.sensors["11"] = {{"type", "ZHAWater"}, {"uniqueid", "leak"}, {"state", {{"water", true}}},
                            {"config", {{"reachable", false}, {"battery", 19.6}}}};
    }
    auto gw = NewGateway(Client{.Host = fake.Host(), .Key = kKey}, ids, log.Func(), cfg, &clock);
    ASSERT_TRUE(gw) << gw.error().Text();
    g = *gw;
  }
  // The main service of the device with this unique ID.
  std::shared_ptr<hap::Service> main(const std::string& id) const {
    for (const auto& a : g->Accessories) {
      if (a->Services[0]->Char("30")->Value() == hap::Value(id)) return a->Services[1];
    }
    return nullptr;
  }
  double value(const std::string& id, const char* type) const { return lights::number(main(id)->Char(type)->Value()); }
  bool on(const std::string& id) const { return lights::boolean(main(id)->Char("25")->Value()); }
  platform::Result<void> write(const std::string& id, const char* type, const hap::Value& v) const {
    return main(id)->Char(type)->OnWrite(v);
  }
  std::string lastChange() {
    auto c = fake.Changes();
    return c.empty() ? "" : c.back().path + " " + c.back().body.dump();
  }

  fakeGateway fake;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  platform::testing::FakeClock clock;
  std::shared_ptr<Gateway> g;
};

const std::string kLamp = "00:17:88:01:00:aa:bb:01-0b", kPlug = "00:0d:6f:00:11:22:33:44-01",
                  kBlind = "00:15:8d:00:aa:aa:aa:aa-01", kHall = "00:15:8d:00:01:02:03:04-01-0406",
                  kTemp = "00:15:8d:00:01:02:03:05-01-0402";

TEST_F(DeconzGateway, PollShowsEveryDevice) {
  ASSERT_TRUE(g->Poll(platform::Context::Background()));
  EXPECT_TRUE(on(kLamp));
  EXPECT_EQ(value(kLamp, "8"), 50);
  EXPECT_NEAR(value(kLamp, "13"), 180.0027, 1e-3);  // 360 × 32768 / 65535
  EXPECT_NEAR(value(kLamp, "2F"), 50, 1e-9);
  EXPECT_EQ(value(kLamp, "CE"), 300);
  EXPECT_EQ(value(kLamp, "77"), 0);
  EXPECT_FALSE(on(kPlug));
  EXPECT_EQ(lights::boolean(main(kPlug)->Char("26")->Value()), false);
  EXPECT_EQ(value(kBlind, "6D"), 70);  // lift 30 wins over open
  EXPECT_EQ(value(kBlind, "7C"), 70);
  EXPECT_EQ(value(kBlind, "72"), 2);
  EXPECT_EQ(lights::boolean(main(kHall)->Char("22")->Value()), false);
  EXPECT_DOUBLE_EQ(value(kTemp, "11"), 21.5);
  EXPECT_EQ(value("ct-1", "CE"), 500);  // 520 limited to the fallback 153..500
  EXPECT_EQ(value("ct-2", "CE"), 153);
  EXPECT_DOUBLE_EQ(value("hum", "10"), 45.2);
  EXPECT_DOUBLE_EQ(value("lux", "6B"), 0.0001);
  EXPECT_EQ(value("leak", "70"), 1);
  EXPECT_EQ(value("leak", "77"), 1) << "not reachable, values still shown";
  for (const auto& a : g->Accessories) {
    if (a->Services.size() < 3) continue;
    const auto& battery = *a->Services[2];
    if (a->Services[0]->Char("30")->Value() == hap::Value(std::string("leak"))) {
      EXPECT_EQ(lights::number(battery.Char("68")->Value()), 20);  // 19.6 rounded
      EXPECT_EQ(lights::number(battery.Char("79")->Value()), 1);   // below 20
    } else {
      EXPECT_EQ(lights::number(battery.Char("68")->Value()), 87);
      EXPECT_EQ(lights::number(battery.Char("79")->Value()), 0);
    }
  }

  // A cover that reports neither lift nor open keeps its position.
  {
    std::lock_guard lk(fake.mu);
    fake.lights["3"]["state"] = {{"reachable", true}};
    fake.sensors["11"]["config"]["battery"] = 20;
  }
  ASSERT_TRUE(g->Poll(platform::Context::Background()));
  EXPECT_EQ(value(kBlind, "6D"), 70);
  EXPECT_EQ(value(kBlind, "72"), 2);
}

TEST_F(DeconzGateway, WritesFromHome) {
  ASSERT_TRUE(g->Poll(platform::Context::Background()));
  struct Case {
    std::string id;
    const char* type;
    hap::Value v;
    const char* want;
  };
  const Case cases[] = {
      {kLamp, "25", false, R"(/lights/1/state {"on":false})"},
      {kLamp, "8", std::int64_t{1}, R"(/lights/1/state {"on":true,"bri":3})"},
      {kLamp, "8", std::int64_t{100}, R"(/lights/1/state {"on":true,"bri":254})"},
      {kLamp, "8", std::int64_t{0}, R"(/lights/1/state {"on":false})"},
      {kLamp, "13", 360.0, R"(/lights/1/state {"hue":65535,"sat":127})"},
      {kLamp, "2F", 100.0, R"(/lights/1/state {"hue":32768,"sat":254})"},
      {kLamp, "CE", std::int64_t{600}, R"(/lights/1/state {"ct":500})"},
      {"ct-1", "CE", std::int64_t{100}, R"(/lights/7/state {"ct":153})"},
      {kPlug, "25", true, R"(/lights/2/state {"on":true})"},
      {kPlug, "25", std::int64_t{1}, R"(/lights/2/state {"on":false})"},  // not a boolean
      {kBlind, "7C", std::int64_t{70}, R"(/lights/3/state {"lift":30})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.want);
    auto r = write(c.id, c.type, c.v);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(lastChange(), c.want);
  }
}

TEST_F(DeconzGateway, DevicesThatComeAndGo) {
  // Not listed by any poll yet.
  auto early = write(kPlug, "25", true);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().Text(), "deconz: the gateway hasn't listed this device yet");
  ASSERT_TRUE(g->Poll(platform::Context::Background()));
  EXPECT_EQ(value(kPlug, "77"), 0);

  // Gone from the gateway's list: fault, and writes refused.
  nlohmann::ordered_json plug;
  {
    std::lock_guard lk(fake.mu);
    plug = fake.lights["2"];
    fake.lights.erase("2");
  }
  ASSERT_TRUE(g->Poll(platform::Context::Background()));
  EXPECT_EQ(value(kPlug, "77"), 1);
  EXPECT_EQ(write(kPlug, "25", true).error().Text(), "deconz: the gateway hasn't listed this device yet");

  // Back under a new number: writes go there.
  {
    std::lock_guard lk(fake.mu);
    fake.lights["12"] = plug;
  }
  ASSERT_TRUE(g->Poll(platform::Context::Background()));
  EXPECT_EQ(value(kPlug, "77"), 0);
  ASSERT_TRUE(write(kPlug, "25", true));
  EXPECT_EQ(lastChange(), R"(/lights/12/state {"on":true})");
  EXPECT_TRUE(log.All().empty()) << log.All();

  // A gateway ID that isn't a short number is no ID.
  {
    std::lock_guard lk(fake.mu);
    fake.lights.erase("12");
    fake.lights["1234567"] = plug;
  }
  ASSERT_TRUE(g->Poll(platform::Context::Background()));
  EXPECT_EQ(value(kPlug, "77"), 1);
}

// A failed poll faults every device; a failed write is logged by the device's
// name and fails the write; neither shows the key.
TEST_F(DeconzGateway, FailuresKeepTheKeyOut) {
  ASSERT_TRUE(g->Poll(platform::Context::Background()));
  {
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{
        400, {}, std::string(R"([{"error":{"type":7,"address":"/)") + kKey + R"(","description":"invalid value for )" +
                     kKey + R"("}}])"};
  }
  auto w = write(kLamp, "25", true);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Text(), "deconz: error 7: invalid value for <key>");
  EXPECT_TRUE(log.Has("deconz: Lamp: deconz: error 7: invalid value for <key>")) << log.All();
  auto p = g->Poll(platform::Context::Background());
  ASSERT_FALSE(p);
  for (const auto& a : g->Accessories) EXPECT_EQ(lights::number(a->Services[1]->Char("77")->Value()), 1);
  EXPECT_TRUE(on(kLamp)) << "values stay as last shown";
  EXPECT_EQ(log.All().find(kKey), std::string::npos) << log.All();
}

TEST_F(DeconzGateway, RunReportsEveryPoll) {
  std::vector<bool> reports;
  std::mutex mu;
  g->Report = [&](const std::optional<platform::Error>& err) {
    std::lock_guard lk(mu);
    reports.push_back(!err.has_value());
  };
  {
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{503, {}, "busy"};
  }
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  (void)tasks.Go("run", [&, c = ctx] { g->Run(c); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(log.WaitFor("deconz: 00212EFFFF012345: deconz: GET /api/lights: 503 Service Unavailable"));
  {
    std::lock_guard lk(fake.mu);
    fake.override.reset();
  }
  clock.Advance(std::chrono::seconds(20));  // twice the first wait after a failure
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  tasks.Wait();
  std::lock_guard lk(mu);
  EXPECT_EQ(reports, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace brivanta::drivers::deconz
