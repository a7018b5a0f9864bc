// What the add flows check before a fan is saved: each check in its order
// with its message, and the saved entry.
#include "internal/drivers/dyson/sticker.h"

#include <gtest/gtest.h>

#include "internal/drivers/dyson/state.h"

namespace brivanta::drivers::dyson {
namespace {

TEST(DysonSticker, ChecksInTheOrderNameAddressPassword) {
  struct tc {
    const char* name;
    std::string ssid, password, host;
    std::string want;
  } cases[] = {
      {"an unknown product", "DYSON-NN2-EU-HEA0000A-999", "pw", "10.0.0.5",
       "type the Wi-Fi name from the sticker on the fan, such as DYSON-NN2-EU-HEA0000A-438"},
      {"no Wi-Fi name, no password", "", "", "",
       "type the Wi-Fi name from the sticker on the fan, such as DYSON-NN2-EU-HEA0000A-438"},
      {"an address with a prefix", "DYSON-NN2-EU-HEA0000A-438", "pw", "10.0.0.5/24",
       "type the fan's IP address, shown in your router's list of devices"},
      {"no address", "DYSON-NN2-EU-HEA0000A-438", "", " ",
       "type the fan's IP address, shown in your router's list of devices"},
      {"a password of blanks", "DYSON-NN2-EU-HEA0000A-438", "   ", "10.0.0.5",
       "type the Wi-Fi password from the sticker on the fan"},
  };
  for (const tc& c : cases) {
    auto a = dysonFromSticker(c.ssid, c.password, c.host, "");
    ASSERT_FALSE(a) << c.name;
    EXPECT_EQ(a.error().Text(), c.want) << c.name;
  }
}

TEST(DysonSticker, SavesTheHashNeverThePassword) {
  auto a = dysonFromSticker(" dyson-nn2-eu-hea0000a-438 ", " secret ", " FE80::0:1 ", "  Bedroom ");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Host, "fe80::1");
  EXPECT_EQ(a->ID, "NN2-EU-HEA0000A");
  EXPECT_EQ(a->Product, "438");
  EXPECT_EQ(a->Name, "Bedroom");
  EXPECT_EQ(a->Password, HashPassword("secret"));
  EXPECT_EQ(a->Password.size(), 88u);
  auto again = dysonFromSticker("DYSON-NN2-EU-HEA0000A-438", a->Password, "10.0.0.5", "");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Password, a->Password);
}

TEST(DysonSticker, LabelsByNameElseModel) {
  EXPECT_EQ((dysonAccount{.Product = "438"}).label(), "Dyson Pure Cool Tower");
  EXPECT_EQ((dysonAccount{.Product = "527"}).label(), "Dyson Pure Hot+Cool");
  EXPECT_EQ((dysonAccount{.Product = "438", .Name = "Hall"}).label(), "Hall");
}

}  // namespace
}  // namespace brivanta::drivers::dyson
