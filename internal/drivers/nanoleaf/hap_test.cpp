#include "internal/drivers/nanoleaf/hap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/nanoleaf/fake_controller_test.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::nanoleaf {
namespace {

namespace hap = pellow::hap;

class NanoleafDevice : public ::testing::Test {
 protected:
  void SetUp() override { dev = make(saved); }
  std::shared_ptr<Device> make(const Config& cfg) {
    auto d = NewDevice(Client{.Host = "10.0.0.40", .Token = cfg.Token, .HTTP = fake.HTTP()}, ids, log.Func(), cfg);
    EXPECT_TRUE(d) << d.error().Text();
    return d ? *d : nullptr;
  }
  std::shared_ptr<hap::Characteristic> ch(const char* type) const {
    return dev->Accessories.at(0)->Services.at(1)->Char(type);
  }
  void setState(const char* member, const std::string& json) {
    std::lock_guard lk(fake.mu);
    fake.info["state"][member] = nlohmann::json::parse(json);
  }
  std::string lastPut() {
    auto p = fake.Puts();
    return p.empty() ? "" : p.back().dump();
  }

  testing::fakeController fake;
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  const platform::Context ctx = platform::Context::Background();
  const Config saved{"S19124C8036", "Wall", "10.0.0.40", "NL42", "9.2.4", testing::kToken};
  std::shared_ptr<Device> dev;
};

TEST_F(NanoleafDevice, TheAccessory) {
  ASSERT_EQ(dev->Accessories.size(), 1u);
  const auto& acc = *dev->Accessories[0];
  EXPECT_EQ(acc.AID, ids.aidOf("nanoleaf:S19124C8036"));
  const auto& info = *acc.Services[0];
  EXPECT_EQ(info.IID, 1u);
  std::vector<std::string> texts;
  for (const char* t : {"20", "21", "23", "30", "52"}) texts.push_back(std::get<std::string>(info.Char(t)->Value()));
  EXPECT_EQ(texts, (std::vector<std::string>{"Nanoleaf", "NL42", "Wall", "S19124C8036", "9.2.4"}));
  const auto& light = *acc.Services[1];
  EXPECT_EQ(light.Type, "43");
  EXPECT_TRUE(light.Primary);
  std::vector<std::string> types;
  std::vector<std::uint64_t> iids;
  for (const auto& c : light.Chars) {
    types.push_back(c->Type);
    iids.push_back(c->IID);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"23", "25", "8", "13", "2F", "CE", "77"}));
  EXPECT_EQ(iids, (std::vector<std::uint64_t>{17, 18, 19, 20, 21, 22, 23}));

  // An empty name and model show the maker's.
  auto bare = make({"S2", "", "10.0.0.40", "", "", testing::kToken});
  const auto& bareInfo = *bare->Accessories[0]->Services[0];
  EXPECT_EQ(std::get<std::string>(bareInfo.Char("23")->Value()), "Nanoleaf");
  EXPECT_EQ(std::get<std::string>(bareInfo.Char("21")->Value()), "Nanoleaf");
  EXPECT_EQ(std::get<std::string>(bareInfo.Char("52")->Value()), "1.0.0");
}

TEST_F(NanoleafDevice, Writes) {
  struct Case {
    const char* type;
    hap::Value written;
    const char* want;  // the body sent
  };
  const Case cases[] = {
      {"25", true, R"({"on":{"value":true}})"},
      {"25", std::int64_t{1}, R"({"on":{"value":false}})"},  // not a bool: false
      {"8", std::int64_t{0}, R"({"on":{"value":false}})"},
      {"8", 0.4, R"({"on":{"value":false}})"},
      {"8", std::int64_t{150}, R"({"brightness":{"value":100},"on":{"value":true}})"},
      {"8", 49.5, R"({"brightness":{"value":50},"on":{"value":true}})"},
      {"13", 359.6, R"({"hue":{"value":360}})"},
      {"13", std::string("x"), R"({"hue":{"value":0}})"},
      {"2F", std::int64_t{-3}, R"({"sat":{"value":0}})"},
      {"CE", std::int64_t{140}, R"({"ct":{"value":6494}})"},  // counts as 154: 1e6 / 154 = 6493.5
      {"CE", std::int64_t{500}, R"({"ct":{"value":2000}})"},
      {"CE", std::string("x"), R"({"ct":{"value":6494}})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(ch(c.type)->OnWrite(c.written)) << c.want;
    EXPECT_EQ(lastPut(), c.want);
  }
  // The range the controller reports bounds what is sent.
  setState("ct", R"({"value":3000,"min":2700,"max":6500})");
  ASSERT_TRUE(dev->Poll(ctx));
  ASSERT_TRUE(ch("CE")->OnWrite(std::int64_t{500}));
  EXPECT_EQ(lastPut(), R"({"ct":{"value":2700}})");
}

TEST_F(NanoleafDevice, Kelvin) {
  struct Case {
    const char* range;  // the reported ct member, or "" for none
    double mireds;
    std::int64_t want;
  };
  const Case cases[] = {
      {"", 140, 6494},        {"", 250, 4000},      {"", 600, 2000},
      {R"({"value":0,"min":0,"max":0})", 500, 2000},         // 0 to 0 leaves the range
      {R"({"value":0,"min":3000,"max":2000})", 500, 2000},   // max below min leaves it
      {R"({"value":0,"min":2700,"max":6500})", 500, 2700},
      {R"({"value":0,"min":2700,"max":4000})", 154, 4000},
      {R"({"value":0,"min":0,"max":0})", 154, 4000},         // the last good range stays
  };
  for (const Case& c : cases) {
    if (*c.range != '\0') {
      setState("ct", c.range);
      ASSERT_TRUE(dev->Poll(ctx));
    }
    EXPECT_EQ(dev->kelvin(c.mireds), c.want) << c.range << " " << c.mireds;
  }
}

TEST_F(NanoleafDevice, PollsShowTheState) {
  ch("CE")->Update(std::int64_t{300});
  struct Case {
    const char* state;
    bool on;
    std::int64_t bri;
    double hue, sat;
    std::int64_t temp;
  };
  const Case cases[] = {
      {R"({"on":{"value":true},"brightness":{"value":120},"hue":{"value":-5},"sat":{"value":40},"ct":{"value":0}})",
       true, 100, 0, 40, 300},  // ct 0 leaves Colour Temperature
      {R"({"on":{"value":false},"brightness":{"value":-1},"hue":{"value":400},"sat":{"value":101},"ct":{"value":4000}})",
       false, 0, 360, 100, 250},
      {R"({"on":{"value":true},"brightness":{"value":20},"hue":{"value":200},"sat":{"value":0},"ct":{"value":1200}})",
       true, 20, 200, 0, 500},  // 833 mireds, limited
      {R"({"on":{"value":true},"brightness":{"value":20},"hue":{"value":200},"sat":{"value":0},"ct":{"value":2857}})",
       true, 20, 200, 0, 350},  // 350.02
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    {
      std::lock_guard lk(fake.mu);
      fake.info["state"] = nlohmann::json::parse(c.state);
    }
    ASSERT_TRUE(dev->Poll(ctx));
    EXPECT_EQ(ch("25")->Value(), hap::Value(c.on));
    EXPECT_EQ(ch("8")->Value(), hap::Value(c.bri));
    EXPECT_EQ(ch("13")->Value(), hap::Value(c.hue));
    EXPECT_EQ(ch("2F")->Value(), hap::Value(c.sat));
    EXPECT_EQ(ch("CE")->Value(), hap::Value(c.temp));
    EXPECT_EQ(ch("77")->Value(), hap::Value(std::int64_t{0}));
  }
}

TEST_F(NanoleafDevice, ARefusedTokenFaultsAndFailedWritesAreLoggedWithoutIt) {
  ASSERT_TRUE(dev->Poll(ctx));
  {
    std::lock_guard lk(fake.mu);
    fake.token = "another";
  }
  auto r = dev->Poll(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(platform::Is(r.error(), ErrUnauthorized));
  EXPECT_EQ(ch("77")->Value(), hap::Value(std::int64_t{1}));
  EXPECT_EQ(ch("8")->Value(), hap::Value(std::int64_t{60})) << "the rest keeps its value";

  EXPECT_FALSE(ch("13")->OnWrite(10.0));
  EXPECT_TRUE(log.Has("nanoleaf: Wall: nanoleaf: the panels no longer accept this helper; pair them again"));
  auto unnamed = make({"S3", "", "10.0.0.40", "", "", testing::kToken});
  EXPECT_FALSE(unnamed->Accessories[0]->Services[1]->Char("25")->OnWrite(true));
  EXPECT_TRUE(log.Has("nanoleaf: S3: nanoleaf: the panels no longer accept this helper; pair them again"));
  EXPECT_EQ(log.All().find(testing::kToken), std::string::npos) << log.All();
}

TEST_F(NanoleafDevice, AWriteAfterTheDeviceIsGoneFails) {
  auto on = ch("25");
  dev.reset();
  EXPECT_FALSE(on->OnWrite(true));
  EXPECT_TRUE(fake.Puts().empty());
}

}  // namespace
}  // namespace brivanta::drivers::nanoleaf
