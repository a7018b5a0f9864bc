#include "internal/driver/driver.h"

#include <gtest/gtest.h>

#include "internal/driver/builtin.h"

#include <stdexcept>

namespace brivanta::driver {
namespace {

driver row(std::string name, std::string brand) {
  driver d;
  d.Name = std::move(name);
  d.Brand = std::move(brand);
  return d;
}

// The built-in makers' names as the program's catalogue registers them.
bool registerProgramBuiltins() {
  registerBuiltins({{"rainbird", "Rain Bird", true},
                    {"vesync", "VeSync", true},
                    {"flo", "Moen", true},
                    {"ring", "Ring", true},
                    {"hue", "Philips Hue", true},
                    {"doorwatch", "Brivanta", true},
                    {"virtual", "", true},
                    {"simplisafe", "SimpliSafe", true},
                    {"reolink", "", false}});
  return true;
}

class DriverTableTest : public ::testing::Test {
 protected:
  bool registered_ = registerProgramBuiltins();  // before the tables start from it
  discover::Tables disc_;
  driverTables t_;
  void SetUp() override { t_.discovery = &disc_; }
};

TEST_F(DriverTableTest, RefusesRows) {
  ASSERT_TRUE(addDriver(t_, row("lifx", "LIFX")));
  struct Case {
    const char* name;
    const char* brand;
    const char* want;
  };
  const Case cases[] = {
      {"a", "A", "driver \"a\": a name is 2 to 24 lower-case letters and digits"},
      {"abcdefghijklmnopqrstuvwxy", "A", "driver \"abcdefghijklmnopqrstuvwxy\": a name is 2 to 24 lower-case letters and digits"},
      {"1abc", "A", "driver \"1abc\": a name is 2 to 24 lower-case letters and digits"},
      {"aBc", "A", "driver \"aBc\": a name is 2 to 24 lower-case letters and digits"},
      {"a-b", "A", "driver \"a-b\": a name is 2 to 24 lower-case letters and digits"},
      {"a\nb", "A", "driver \"a\\nb\": a name is 2 to 24 lower-case letters and digits"},
      {"Ring", "Ring", "driver \"Ring\": a name is 2 to 24 lower-case letters and digits"},
      {"RING", "", "driver \"RING\": a name is 2 to 24 lower-case letters and digits"},
      {"ring", "  ", "driver ring: no brand"},
      {"ring", "Ring", "driver ring: the name is taken"},
      {"reolink", "Reolink", "driver reolink: the name is taken"},
      {"virtual", "V", "driver virtual: the name is taken"},
      {"hue", "Hue", "driver hue: the name is taken"},
      {"doorwatch", "D", "driver doorwatch: the name is taken"},
      {"help", "H", "driver help: the name is taken"},
      {"ui", "U", "driver ui: the name is taken"},
      {"update", "U", "driver update: the name is taken"},
      {"lifx", "LIFX", "driver lifx: the name is taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = addDriver(t_, row(c.name, c.brand));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_EQ(t_.rows.size(), 1u);
  EXPECT_TRUE(addDriver(t_, row("ab", "A")));
  EXPECT_TRUE(addDriver(t_, row("abcdefghijklmnopqrstuvwx", "A")));
}

TEST_F(DriverTableTest, OrderKnownDriversVendorsAndDiscovery) {
  driver midea = row("midea", "Midea");
  midea.MACs = {"04:D6:F4", "cc:7b:5c"};
  driver elgato = row("elgato", "Elgato");
  elgato.Services = {"_elg._tcp"};
  // The built-in makers feed discovery first, as the catalogue does.
  driver rainbird = row("rainbird", "Rain Bird");
  rainbird.MACs = {"CC:7B:5C"};
  driver hue = row("hue", "Philips Hue");
  hue.Services = {"_hue._tcp"};
  hue.Found = discover::Role::kKnows;
  for (const driver& b : {rainbird, hue}) addDiscovery(t_, b);
  // Registration runs in ascending order of Name.
  for (driver d : {row("deconz", "deCONZ"), row("denon", "Denon and Marantz"), elgato, midea,
                   row("xbox", "Microsoft Xbox"), row("zz", "midea")}) {
    ASSERT_TRUE(addDriver(t_, std::move(d)));
  }
  std::vector<std::string> names;
  for (const auto& d : t_.rows) names.push_back(d.Name);
  // "deCONZ" sorts as "deconz"; equal lower-case brands keep their order.
  EXPECT_EQ(names, (std::vector<std::string>{"deconz", "denon", "elgato", "xbox", "midea", "zz"}));
  EXPECT_EQ(t_.KnownDrivers, (std::vector<std::string>{"rainbird", "vesync", "flo", "ring", "hue", "doorwatch", "virtual",
                                                       "simplisafe", "deconz", "denon", "elgato", "midea", "xbox", "zz"}));
  EXPECT_EQ(t_.Vendors["xbox"], "Microsoft Xbox");
  EXPECT_EQ(t_.Vendors["hue"], "Philips Hue");
  ASSERT_NE(disc_.Prefix("04:d6:f4"), nullptr);
  EXPECT_EQ(disc_.Prefix("04:d6:f4")->driver, "midea");
  EXPECT_EQ(disc_.Prefix("cc:7b:5c")->driver, "rainbird");  // built-in rows win
  ASSERT_NE(disc_.Service("elg"), nullptr);
  EXPECT_EQ(disc_.Service("elg")->name, "Elgato");
  EXPECT_EQ(disc_.Service("elg")->role, discover::Role::kBrings);
  ASSERT_NE(disc_.Service("hue"), nullptr);
  EXPECT_EQ(disc_.Service("hue")->driver, "hue");
  EXPECT_EQ(disc_.Service("hue")->name, "Philips Hue");
  EXPECT_EQ(disc_.Service("hue")->role, discover::Role::kKnows);
  EXPECT_EQ(t_.row("hue"), nullptr);  // fed, not registered
}

TEST_F(DriverTableTest, DeviceKeysFindRowsWithDevices) {
  static const driverDevices devices{};
  driver blink = row("blink", "Blink");
  blink.Devices = &devices;
  ASSERT_TRUE(addDriver(t_, blink));
  ASSERT_TRUE(addDriver(t_, row("awair", "Awair")));
  EXPECT_EQ(t_.keyDriver("blink:123"), t_.row("blink"));
  EXPECT_EQ(t_.keyDriver("blink123"), nullptr);
  EXPECT_EQ(t_.keyDriver("awair:1"), nullptr);  // no Devices
  EXPECT_EQ(t_.keyDriver("nope:1"), nullptr);
  EXPECT_EQ(t_.row("Blink"), nullptr);
}

TEST(StartDriver, AThrowingStartCostsOnlyThatDriver) {
  std::vector<std::string> lines;
  platform::Logger logger([&](std::string_view l) { lines.emplace_back(l); }, nullptr);
  driverEnv env;
  env.Logger = logger.Func();
  driver bad = row("wiz", "WiZ");
  bad.Start = [](driverEnv&) -> driverRun { throw std::runtime_error("boom"); };
  driver good = row("wled", "WLED");
  good.Start = [](driverEnv&) {
    driverRun r;
    r.Cameras.push_back({});
    return r;
  };
  const driverRun got = startDriver(bad, env);
  EXPECT_TRUE(got.Accessories.empty());
  EXPECT_TRUE(got.Cameras.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("wiz: couldn't start: boom; its devices aren't in Home until the next start"), std::string::npos)
      << lines[0];
  EXPECT_EQ(startDriver(good, env).Cameras.size(), 1u);
}

}  // namespace
}  // namespace brivanta::driver
