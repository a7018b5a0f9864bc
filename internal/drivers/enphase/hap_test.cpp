#include "internal/drivers/enphase/hap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/driver/testing/ids.h"
#include "internal/drivers/enphase/fake_gateway_test.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::enphase {
namespace {

namespace hap = pellow::hap;

TEST(EnphaseLux, KnownAnswers) {
  struct Case {
    double watts, want;
  };
  const Case cases[] = {{0, 0.0001},        {0.3, 0.0001}, {1234.5, 1235}, {150000, 100000},
                        {-20, 0.0001},      {0.5, 1},      {2500, 2500},
                        {std::numeric_limits<double>::quiet_NaN(), 0.0001}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(Lux(c.watts), c.want) << c.watts;
}

// A device of a plain-HTTP fake gateway, named as saved.
class EnphaseDevice : public ::testing::Test {
 protected:
  std::shared_ptr<HomeDevice> make(const std::string& name, bool consumption) {
    auto c = std::make_unique<Client>(Client::Options{.Host = gw.Host(), .Serial = "122233445566"});
    auto d = NewDevice(std::move(c), name, consumption, ids, log.Func());
    EXPECT_TRUE(d) << d.error().Text();
    return d ? *d : nullptr;
  }
  static double num(const std::shared_ptr<hap::Characteristic>& c) {
    const auto v = c->Value();
    if (const auto* d = std::get_if<double>(&v)) return *d;
    return static_cast<double>(std::get<std::int64_t>(v));
  }
  void produce(const std::string& doc) {
    std::lock_guard lk(gw.mu);
    gw.production = doc;
  }

  testing::fakeGateway gw{false};
  driver::testing::testIDs ids;
  platform::testing::LogLines log;
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(EnphaseDevice, TheAccessory) {
  auto d = make("", false);
  ASSERT_TRUE(d);
  const auto& acc = *d->Accessory;
  EXPECT_EQ(acc.AID, ids.aidOf("enphase:122233445566"));
  ASSERT_EQ(acc.Services.size(), 3u) << "no consumption sensor";
  std::vector<std::string> types, names;
  for (const auto& s : acc.Services) {
    types.push_back(s->Type);
    names.push_back(std::get<std::string>(s->Char("23")->Value()));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"3E", "84", "80"}));
  EXPECT_EQ(names, (std::vector<std::string>{"Solar", "Solar Production", "Solar Producing"}));
  EXPECT_TRUE(acc.Services[1]->Primary);
  EXPECT_EQ(acc.Services[1]->IID, 16u);
  EXPECT_EQ(acc.Services[2]->IID, 32u) << "the consumption block is never asked for";
  std::vector<std::string> chars;
  for (const auto& c : acc.Services[1]->Chars) chars.push_back(c->Type);
  EXPECT_EQ(chars, (std::vector<std::string>{"23", "6B", "77", kProductionWatts, kProductionEnergy}));
  const auto level = acc.Services[1]->Char("6B");
  EXPECT_EQ(level->Unit, "lux");
  EXPECT_DOUBLE_EQ(num(level), 0.0001);
  EXPECT_EQ(*level->Min, 0.0001);
  EXPECT_EQ(*level->Max, 100000);
  const auto watts = acc.Services[1]->Char(kProductionWatts);
  EXPECT_EQ(watts->Format, "float");
  EXPECT_EQ(watts->Perms, (std::vector<std::string>{"pr", "ev"}));
  EXPECT_FALSE(watts->Max.has_value());
  const auto& info = *acc.Services[0];
  std::vector<std::string> texts;
  for (const char* t : {"20", "21", "30", "52"}) texts.push_back(std::get<std::string>(info.Char(t)->Value()));
  EXPECT_EQ(texts, (std::vector<std::string>{"Enphase", "IQ Gateway", "122233445566", "1.0.0"}));

  auto both = make("Roof", true);
  ASSERT_EQ(both->Accessory->Services.size(), 4u);
  EXPECT_EQ(std::get<std::string>(both->Accessory->Services[2]->Char("23")->Value()), "Roof Consumption");
  EXPECT_TRUE(both->Accessory->Services[2]->Char(kConsumptionEnergy));
}

TEST_F(EnphaseDevice, Readings) {
  auto d = make("Roof", true);
  const auto& s = d->Accessory->Services;
  ASSERT_TRUE(d->Poll(ctx));
  // 2500.5 W made, 800 W used, lifetimes 12,345,678 Wh and 9,876,543 Wh.
  EXPECT_DOUBLE_EQ(num(s[1]->Char("6B")), 2501);
  EXPECT_DOUBLE_EQ(num(s[1]->Char(kProductionWatts)), 2500.5);
  EXPECT_DOUBLE_EQ(num(s[1]->Char(kProductionEnergy)), 12345.678);
  EXPECT_DOUBLE_EQ(num(s[2]->Char("6B")), 800);
  EXPECT_DOUBLE_EQ(num(s[2]->Char(kConsumptionWatts)), 800);
  EXPECT_DOUBLE_EQ(num(s[2]->Char(kConsumptionEnergy)), 9876.543);
  EXPECT_EQ(num(s[3]->Char("6A")), 1) << "producing: open";

  struct Case {
    const char* name;
    double made, used;
    bool open;
  };
  const Case cases[] = {{"night, the meter backwards", 0, -20, false}, {"exactly 10 W", 10, 5, false},
                        {"10.5 W", 10.5, 5, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    produce(fmt::format(R"({{"production":[{{"type":"eim","activeCount":1,"wNow":{},"whLifetime":0}}],)"
                        R"("consumption":[{{"measurementType":"total-consumption","activeCount":1,"wNow":{},)"
                        R"("whLifetime":0}}]}})",
                        c.made, c.used));
    ASSERT_TRUE(d->Poll(ctx));
    EXPECT_DOUBLE_EQ(num(s[1]->Char("6B")), c.made < 1 ? 0.0001 : std::round(c.made));
    EXPECT_DOUBLE_EQ(num(s[1]->Char(kProductionWatts)), c.made);
    EXPECT_DOUBLE_EQ(num(s[2]->Char(kConsumptionWatts)), std::max(c.used, 0.0));
    EXPECT_DOUBLE_EQ(num(s[2]->Char("6B")), c.used < 1 ? 0.0001 : std::round(c.used));
    EXPECT_EQ(num(s[3]->Char("6A")), c.open ? 1 : 0);
    // A lifetime of 0 keeps the last one.
    EXPECT_DOUBLE_EQ(num(s[1]->Char(kProductionEnergy)), 12345.678);
  }
}

TEST_F(EnphaseDevice, Faults) {
  auto faults = [](const HomeDevice& d) {
    std::vector<double> out;
    for (const auto& s : d.Accessory->Services) {
      if (auto f = s->Char("77")) out.push_back(num(f));
    }
    return out;
  };
  {
    // The first poll fails: the fault shows at once, the log stays quiet
    // until the third failure, then says it once.
    produce("{}");
    auto d = make("", true);
    ASSERT_FALSE(d->Poll(ctx));
    EXPECT_EQ(faults(*d), (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(log.All(), "");
    ASSERT_FALSE(d->Poll(ctx));
    ASSERT_FALSE(d->Poll(ctx));
    EXPECT_TRUE(log.Has("enphase 122233445566: enphase: production.json has no production")) << log.All();
    EXPECT_DOUBLE_EQ(num(d->Accessory->Services[1]->Char("6B")), 0.0001) << "no reading yet";
  }
  produce(testing::kProduction);
  auto d = make("", false);
  ASSERT_TRUE(d->Poll(ctx));
  produce("{}");
  ASSERT_FALSE(d->Poll(ctx));
  ASSERT_FALSE(d->Poll(ctx));
  EXPECT_EQ(faults(*d), (std::vector<double>{0, 0}));
  ASSERT_FALSE(d->Poll(ctx));
  EXPECT_EQ(faults(*d), (std::vector<double>{1, 1}));
  EXPECT_DOUBLE_EQ(num(d->Accessory->Services[1]->Char(kProductionWatts)), 2500.5) << "the last reading stays";
  const std::string logged = log.All();
  ASSERT_FALSE(d->Poll(ctx));
  EXPECT_EQ(log.All(), logged) << "a fourth failure logs nothing more";
  produce(testing::kProduction);
  ASSERT_TRUE(d->Poll(ctx));
  EXPECT_EQ(faults(*d), (std::vector<double>{0, 0}));
}

}  // namespace
}  // namespace brivanta::drivers::enphase
