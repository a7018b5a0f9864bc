#include "internal/drivers/elgato/client.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/drivers/elgato/fake_light_test.h"

namespace brivanta::drivers::elgato {
namespace {

using testing::kKeyLightInfo;
using testing::kKeyLightLights;

TEST(ElgatoDecode, RealAnswers) {
  auto info = decodeInfo(kKeyLightInfo);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->ProductName, "Elgato Key Light");
  EXPECT_EQ(info->HardwareBoardType, 53);
  EXPECT_EQ(info->FirmwareVersion, "1.0.3");
  EXPECT_EQ(info->SerialNumber, "BW33J1A02345");
  EXPECT_EQ(info->DisplayName, "Desk key");
  EXPECT_EQ(info->Features, std::vector<std::string>{"lights"});

  auto st = decodeLights(R"({"numberOfLights":1,"lights":[{"on":0,"brightness":12,"hue":40.5,"saturation":77.0}]})");
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_EQ(st->List.size(), 1u);
  EXPECT_EQ(st->List[0].On, 0);
  EXPECT_EQ(st->List[0].Brightness, 12);
  EXPECT_FALSE(st->List[0].Temperature) << "a strip in colour mode sends no temperature";
  EXPECT_EQ(st->List[0].Hue, 40.5);
  EXPECT_EQ(st->List[0].Saturation, 77.0);
}

// Every cut of a real answer fails as the answer of its path, and none reads
// past its end (each cut is a copy of its own size, for the sanitizer).
TEST(ElgatoDecode, EveryTruncationFails) {
  const std::string info = kKeyLightInfo, lights = kKeyLightLights;
  for (std::size_t n = 0; n < info.size(); ++n) {
    auto r = decodeInfo(info.substr(0, n));
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_TRUE(r.error().Text().starts_with("elgato: /elgato/accessory-info isn't Elgato's JSON: ")) << r.error().Text();
  }
  for (std::size_t n = 0; n < lights.size(); ++n) {
    auto r = decodeLights(lights.substr(0, n));
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_TRUE(r.error().Text().starts_with("elgato: /elgato/lights isn't Elgato's JSON: ")) << r.error().Text();
  }
  for (const char* wrong : {R"({"lights":[{"on":true}]})", R"({"lights":[{"brightness":1.5}]})",
                            R"({"lights":{}})", R"({"numberOfLights":"1"})"}) {
    EXPECT_FALSE(decodeLights(wrong)) << wrong;
  }
}

TEST(ElgatoFromInfo, MakesTheSavedEntry) {
  struct Case {
    const char* name;
    Info info;
    Config want;
  };
  const Case cases[] = {
      {"a key light", {"Elgato Key Light", 53, "1.0.3", " BW33J1A02345 ", "Desk key", {}},
       {"BW33J1A02345", "Desk key", "10.0.0.30", "Elgato Key Light", "1.0.3", 0, false}},
      {"no display name", {"Elgato Key Light Air", 200, "1.0.3", "X1", "", {}},
       {"X1", "Elgato Key Light Air", "10.0.0.30", "Elgato Key Light Air", "1.0.3", 0, false}},
      {"a strip, any case", {"Elgato Light STRIP", 70, "1.0.4", "X2", "Shelf", {}},
       {"X2", "Shelf", "10.0.0.30", "Elgato Light STRIP", "1.0.4", 0, true}},
      {"blank serial", {"Elgato Key Light", 53, "", "   ", "", {}},
       {"", "Elgato Key Light", "10.0.0.30", "Elgato Key Light", "", 0, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(FromInfo("10.0.0.30", c.info), c.want) << c.name;
}

TEST(ElgatoConfig, KeysInOrderAndEmptyOnesLeftOut) {
  const Config c{"BW33J1A02345", "Desk", "10.0.0.30", "Elgato Light Strip", "1.0.4", 2, true};
  EXPECT_EQ(platform::json::Marshal(c.toJSON()),
            R"({"id":"BW33J1A02345","name":"Desk","ip":"10.0.0.30","model":"Elgato Light Strip","firmware":"1.0.4",)"
            R"("lights":2,"color":true})");
  EXPECT_EQ(platform::json::Marshal(Config{"x", "", "10.0.0.2", "", "", 0, false}.toJSON()), R"({"id":"x","ip":"10.0.0.2"})");
  auto back = Config::fromJSON(c.toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(ElgatoClient, RequestsAndTheirErrors) {
  testing::fakeLight fake;
  const Client c{.Host = "10.0.0.30", .HTTP = fake.HTTP()};
  const auto ctx = platform::Context::Background();

  EXPECT_EQ(Client{}.Lights(ctx).error().Text(), "elgato: no address");
  auto info = c.AccessoryInfo(ctx);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->SerialNumber, "BW33J1A02345");

  // A change to the first light lists one object; to the third, two empty
  // ones before it.
  ASSERT_TRUE(c.Set(ctx, 0, {{"on", 0}}));
  ASSERT_TRUE(c.Set(ctx, 2, {{"brightness", 50}}));
  EXPECT_EQ(c.Set(ctx, -1, {{"on", 1}}).error().Text(), "elgato: no such light");
  const auto puts = fake.Puts();
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].dump(), R"({"lights":[{"on":0}],"numberOfLights":1})");
  EXPECT_EQ(puts[1].dump(), R"({"lights":[{},{},{"brightness":50}],"numberOfLights":3})");
  auto st = c.Lights(ctx);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->List.at(0).On, 0);

  struct Case {
    const char* name;
    platform::http::ServerResponse answer;
    std::string want;  // the beginning of a poll's error
  };
  const Case cases[] = {
      {"busy", {503, {}, "busy"}, "elgato: GET /elgato/lights: 503 Service Unavailable"},
      {"not JSON", {200, {}, "<html>"}, "elgato: /elgato/lights isn't Elgato's JSON: "},
      // Cut at 1 MiB, the rest of the answer is never read.
      {"too long", {200, {}, R"({"numberOfLights":1,"pad":")" + std::string(1 << 20, 'x') + R"("})"},
       "elgato: /elgato/lights isn't Elgato's JSON: "},
  };
  for (const Case& k : cases) {
    {
      std::lock_guard lk(fake.mu);
      fake.override = k.answer;
    }
    auto r = c.Lights(ctx);
    ASSERT_FALSE(r) << k.name;
    EXPECT_TRUE(r.error().Text().starts_with(k.want)) << k.name << ": " << r.error().Text();
  }
  auto put = c.Set(ctx, 0, {{"on", 1}});
  ASSERT_FALSE(put);
  EXPECT_TRUE(put.error().Text().starts_with("elgato: /elgato/lights isn't Elgato's JSON: ")) << put.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::elgato
