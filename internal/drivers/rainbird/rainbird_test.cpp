#include "internal/drivers/rainbird/rainbird.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/drivers/rainbird/account.h"
#include "internal/drivers/rainbird/commands.h"
#include "platform/file.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::rainbird {
namespace {

TEST(ZoneList, Table) {
  struct Case {
    std::vector<std::int64_t> zones;
    const char* want;
  };
  const Case cases[] = {
      {{}, ""},
      {{3}, ", zone 3"},
      {{1, 2, 5}, ", zones 1, 2, 5"},
      {{5, 1}, ", zones 5, 1"},  // the saved order
  };
  for (const Case& c : cases) EXPECT_EQ(zoneList(c.zones), c.want);
}

TEST(ParseZones, Table) {
  struct Case {
    const char* text;
    std::vector<int> want;
    std::optional<std::string> err;
  } const cases[] = {
      {"", {}, std::nullopt},
      {"   ", {}, std::nullopt},
      {" 3, 1 ,3", {1, 3}, std::nullopt},
      {"32,1", {1, 32}, std::nullopt},
      {"0", {}, R"(-zones: "0" is not a zone number)"},
      {"33", {}, R"(-zones: "33" is not a zone number)"},
      {"1,,2", {}, R"(-zones: "" is not a zone number)"},
      {"1,x", {}, R"(-zones: "x" is not a zone number)"},
      {"+2", {}, R"(-zones: "+2" is not a zone number)"},
      {"2.5", {}, R"(-zones: "2.5" is not a zone number)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseZones(c.text);
    ASSERT_EQ(got.has_value(), !c.err.has_value());
    if (got) {
      EXPECT_EQ(*got, c.want);
    } else {
      EXPECT_EQ(got.error().Text(), *c.err);
    }
  }
}

// The saved model code is the controller's 16-bit number: a hand-edited one
// past 16 bits is refused, not read as its low bits (65541 as ESP-TM2's 5).
TEST(RainBirdAccount, ModelIsSixteenBits) {
  struct Case {
    const char* model;
    std::optional<std::int64_t> want;  // none: refused
  };
  const Case cases[] = {{"0", 0}, {"5", 5}, {"65535", 65535}, {"65541", std::nullopt}, {"-1", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    auto j = platform::json::ParseOrdered(std::string(R"({"serial":"A","address":"1","model":)") + c.model + "}");
    ASSERT_TRUE(j);
    auto rec = RainBirdAccount::fromJSON(*j);
    ASSERT_EQ(rec.has_value(), c.want.has_value());
    if (rec) {
      EXPECT_EQ(rec->Model, *c.want);
    } else {
      EXPECT_EQ(rec.error().Text(), R"(json: cannot decode number into "model" of type uint16)");
    }
  }
}

TEST(UpdateRainBird, ChangesOneController) {
  platform::testing::TempDir tmp("rainbird-accounts");
  const std::string dir = tmp.path();
  ASSERT_TRUE(platform::WriteFileAtomic(dir + "/accounts.json",
                                        R"({"rainbird": [{"serial": "A", "address": "1"}, {"serial": "B", "address": "2"}]})"));
  ASSERT_TRUE(UpdateRainBird(dir, "B", [](RainBirdAccount& c) { c.Name = "Garden"; }));
  auto a = accounts::Load(dir);
  ASSERT_TRUE(a);
  const auto saved = savedList(*a);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[1].Name, "Garden");
  EXPECT_EQ(saved[0].Name, "");
  auto r = UpdateRainBird(dir, "b", [](RainBirdAccount&) { FAIL() << "changed a controller of another serial"; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "no Rain Bird b in accounts.json");
}

}  // namespace
}  // namespace brivanta::drivers::rainbird
