#include "internal/drivers/elgato/hap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/elgato/fake_light_test.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::elgato {
namespace {

namespace hap = pellow::hap;

class ElgatoDevice : public ::testing::Test {
 protected:
  std::shared_ptr<Device> make(const Config& cfg) {
    auto d = NewDevice(Client{.Host = "10.0.0.30", .HTTP = fake.HTTP()}, ids, log.Func(), cfg);
    EXPECT_TRUE(d) << d.error().Text();
    return d ? *d : nullptr;
  }
  static std::shared_ptr<hap::Characteristic> ch(const Device& d, std::size_t light, const char* type) {
    return d.Accessories.at(light)->Services.at(1)->Char(type);
  }
  void setLights(const std::string& json) {
    std::lock_guard lk(fake.mu);
    fake.lights = nlohmann::json::parse(json);
  }
  std::string lastPut() {
    auto p = fake.Puts();
    return p.empty() ? "" : p.back().dump();
  }

  testing::fakeLight fake;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  const platform::Context ctx = platform::Context::Background();
  const Config strip{"BW33J1A02345", "Desk", "10.0.0.30", "Elgato Light Strip", "1.0.4", 2, true};
};

TEST_F(ElgatoDevice, OneAccessoryPerLight) {
  struct Case {
    const char* name;
    Config cfg;
    std::vector<std::string> keys, names;
    std::vector<std::string> types;  // of the first light's service
  };
  const Case cases[] = {
      {"no count saved", {"KL1", "", "10.0.0.30", "", "", 0, false}, {"elgato:KL1"}, {"Elgato Light"},
       {"23", "25", "8", "CE", "77"}},
      {"one light", {"KL2", "Desk", "10.0.0.30", "Elgato Key Light", "1.0.3", 1, false}, {"elgato:KL2"}, {"Desk"},
       {"23", "25", "8", "CE", "77"}},
      {"two colour lights", strip, {"elgato:BW33J1A02345", "elgato:BW33J1A02345:2"}, {"Desk", "Desk 2"},
       {"23", "25", "8", "CE", "13", "2F", "77"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = make(c.cfg);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->Accessories.size(), c.keys.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const auto& acc = *d->Accessories[i];
      EXPECT_EQ(acc.AID, ids.aidOf(c.keys[i]));
      EXPECT_EQ(std::get<std::string>(acc.Services[0]->Char("23")->Value()), c.names[i]);
      EXPECT_EQ(std::get<std::string>(acc.Services[1]->Char("23")->Value()), c.names[i]);
      EXPECT_EQ(acc.Services[1]->Type, "43");
      EXPECT_TRUE(acc.Services[1]->Primary);
      EXPECT_EQ(acc.Services[1]->IID, 16u) << "block 1 of its own key";
    }
    std::vector<std::string> types;
    for (const auto& x : d->Accessories[0]->Services[1]->Chars) types.push_back(x->Type);
    EXPECT_EQ(types, c.types);
    const auto& info = *d->Accessories[0]->Services[0];
    EXPECT_EQ(std::get<std::string>(info.Char("20")->Value()), "Elgato");
    EXPECT_EQ(std::get<std::string>(info.Char("21")->Value()), c.cfg.Model.empty() ? "Elgato Light" : c.cfg.Model);
    EXPECT_EQ(std::get<std::string>(info.Char("30")->Value()), c.cfg.ID);
    EXPECT_EQ(ch(*d, 0, "CE")->Value(), hap::Value(std::int64_t{243})) << "starts half-way";
  }
  // A count that no device has cannot make the bridge build without end.
  EXPECT_EQ(make({"KL3", "", "10.0.0.30", "", "", 1'000'000'000, false})->Accessories.size(),
            static_cast<std::size_t>(kMaxLights));
}

TEST_F(ElgatoDevice, WritesGoToTheirLight) {
  auto d = make(strip);
  setLights(R"({"numberOfLights":2,"lights":[{"on":0,"brightness":10},{"on":0,"brightness":10}]})");
  struct Case {
    std::size_t light;
    const char* type;
    hap::Value written;
    const char* want;  // the body sent
  };
  const Case cases[] = {
      {0, "25", true, R"({"lights":[{"on":1}],"numberOfLights":1})"},
      {1, "25", std::int64_t{1}, R"({"lights":[{},{"on":0}],"numberOfLights":2})"},  // not a bool: false
      {0, "8", std::int64_t{1}, R"({"lights":[{"brightness":3,"on":1}],"numberOfLights":1})"},
      {0, "8", 0.4, R"({"lights":[{"on":0}],"numberOfLights":1})"},
      {0, "8", 2.5, R"({"lights":[{"brightness":3,"on":1}],"numberOfLights":1})"},
      {1, "8", std::int64_t{150}, R"({"lights":[{},{"brightness":100,"on":1}],"numberOfLights":2})"},
      {0, "8", std::string("x"), R"({"lights":[{"on":0}],"numberOfLights":1})"},
      {0, "CE", std::int64_t{500}, R"({"lights":[{"temperature":344}],"numberOfLights":1})"},
      {0, "CE", 150.5, R"({"lights":[{"temperature":151}],"numberOfLights":1})"},
      {0, "CE", std::int64_t{100}, R"({"lights":[{"temperature":143}],"numberOfLights":1})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ch(*d, c.light, c.type)->OnWrite(c.written)) << c.want;
    EXPECT_EQ(lastPut(), c.want);
  }
  // A colour write sends the other member's current value with it (floats, written as Go writes them).
  ch(*d, 1, "2F")->Update(50.0);
  ASSERT_TRUE(ch(*d, 1, "13")->OnWrite(400.0));
  EXPECT_EQ(lastPut(), R"({"lights":[{},{"hue":360,"saturation":50}],"numberOfLights":2})");
  ch(*d, 0, "13")->Update(120.0);
  ASSERT_TRUE(ch(*d, 0, "2F")->OnWrite(std::int64_t{-3}));
  EXPECT_EQ(lastPut(), R"({"lights":[{"hue":120,"saturation":0}],"numberOfLights":1})");
}

TEST_F(ElgatoDevice, PollsShowEachLight) {
  auto d = make(strip);
  ch(*d, 0, "CE")->Update(std::int64_t{200});
  ch(*d, 0, "13")->Update(10.0);
  struct Case {
    const char* lights;
    bool on;
    std::int64_t bri, temp;
    double hue, sat;
    std::int64_t fault0, fault1;
  };
  const Case cases[] = {
      {R"({"lights":[{"on":1,"brightness":40},{"on":0,"brightness":5}]})", true, 40, 200, 10, 0, 0, 0},
      {R"({"lights":[{"on":2,"brightness":140,"temperature":100},{}]})", true, 100, 143, 10, 0, 0, 0},
      {R"({"lights":[{"on":0,"brightness":-4,"temperature":400,"hue":-5,"saturation":120.5}]})", false, 0, 344, 0,
       100, 0, 1},  // one light listed for two: the second is faulted, the poll still good
      {R"({"lights":[{"on":1,"brightness":50,"temperature":213,"hue":200.25,"saturation":30}]})", true, 50, 213,
       200.25, 30, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lights);
    setLights(c.lights);
    ASSERT_TRUE(d->Poll(ctx));
    EXPECT_EQ(ch(*d, 0, "25")->Value(), hap::Value(c.on));
    EXPECT_EQ(ch(*d, 0, "8")->Value(), hap::Value(c.bri));
    EXPECT_EQ(ch(*d, 0, "CE")->Value(), hap::Value(c.temp));
    EXPECT_EQ(ch(*d, 0, "13")->Value(), hap::Value(c.hue));
    EXPECT_EQ(ch(*d, 0, "2F")->Value(), hap::Value(c.sat));
    EXPECT_EQ(ch(*d, 0, "77")->Value(), hap::Value(c.fault0));
    EXPECT_EQ(ch(*d, 1, "77")->Value(), hap::Value(c.fault1));
  }
}

TEST_F(ElgatoDevice, AFailingDeviceFaultsEveryLightAndFailsWrites) {
  auto d = make(strip);
  setLights(R"({"lights":[{"on":1,"brightness":40},{"on":1,"brightness":60}]})");
  ASSERT_TRUE(d->Poll(ctx));
  {
    std::lock_guard lk(fake.mu);
    fake.override = platform::http::ServerResponse{503, {}, "busy"};
  }
  auto r = d->Poll(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "elgato: GET /elgato/lights: 503 Service Unavailable");
  EXPECT_EQ(ch(*d, 0, "77")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(ch(*d, 1, "77")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(ch(*d, 1, "8")->Value(), hap::Value(std::int64_t{60})) << "the rest keeps its value";

  EXPECT_FALSE(ch(*d, 1, "25")->OnWrite(false));
  EXPECT_TRUE(log.Has("elgato: Desk: elgato: PUT /elgato/lights: 503 Service Unavailable"));
  auto unnamed = make({"KL9", "", "10.0.0.30", "", "", 1, false});
  EXPECT_FALSE(ch(*unnamed, 0, "25")->OnWrite(true));
  EXPECT_TRUE(log.Has("elgato: KL9: elgato: PUT /elgato/lights: 503 Service Unavailable"));
}

TEST_F(ElgatoDevice, AWriteAfterTheDeviceIsGoneFails) {
  auto d = make(strip);
  auto on = ch(*d, 1, "25");
  d.reset();
  EXPECT_FALSE(on->OnWrite(true));
  EXPECT_TRUE(fake.Puts().empty());
}

}  // namespace
}  // namespace brivanta::drivers::elgato
