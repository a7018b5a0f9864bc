#include "internal/drivers/kumo/local.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/drivers/kumo/fake_unit_test.h"
#include "platform/http/client.h"

namespace brivanta::drivers::kumo {
namespace {

const platform::Context localBg = platform::Context::Background();
using platform::json::OrderedJson;

TEST(KumoToken, KnownAnswers) {
  // Worked out with Python's hashlib and base64 over the same steps: the
  // test key (bytes 0 to 31), the password "c2VjcmV0" ("secret") and the
  // crypto serial 01…0a, whose tenth byte is not used.
  EXPECT_EQ(requestBody(OrderedJson()), R"({"c":{"indoorUnit":{"status":{}}}})");
  EXPECT_EQ(token(requestBody(OrderedJson()), "c2VjcmV0", "0102030405060708090a", testing::testKey()).value(),
            "b66412797b9b3a43b1f0bb9cf0df924a6ca2e9a80893c9a08f7c31749f4216a4");
  EXPECT_EQ(token(requestBody(OrderedJson()), "c2VjcmV0", "010203040506070809", testing::testKey()).value(),
            "b66412797b9b3a43b1f0bb9cf0df924a6ca2e9a80893c9a08f7c31749f4216a4");
  const std::string heat = requestBody(OrderedJson{{"mode", "heat"}, {"spHeat", 21}});
  EXPECT_EQ(heat, R"({"c":{"indoorUnit":{"status":{"mode":"heat","spHeat":21}}}})");
  EXPECT_EQ(token(heat, "c2VjcmV0", "0102030405060708090a", testing::testKey()).value(),
            "37425e8a7bd7fe8329501a6b959aa05f4798f73045dc40cc49ecafacefa200f3");
  // Another member order is another body, so another token.
  const std::string other = requestBody(OrderedJson{{"spHeat", 21}, {"mode", "heat"}});
  EXPECT_NE(token(other, "c2VjcmV0", "0102030405060708090a", testing::testKey()).value(),
            "37425e8a7bd7fe8329501a6b959aa05f4798f73045dc40cc49ecafacefa200f3");
}

TEST(KumoToken, Errors) {
  EXPECT_EQ(token("{}", "not base64!", "010203040506070809", testing::testKey()).error().Text(),
            "kumo: the unit's password isn't base64");
  EXPECT_EQ(token("{}", "c2VjcmV0", "0102030405060708", testing::testKey()).error().Text(),
            "kumo: the unit's crypto serial isn't 9 hex bytes");
  EXPECT_EQ(token("{}", "c2VjcmV0", "zz02030405060708090a", testing::testKey()).error().Text(),
            "kumo: the unit's crypto serial isn't 9 hex bytes");
  EXPECT_EQ(token("{}", "c2VjcmV0", "010203040506070809", {}).error().Text(),
            "kumo: no key for the units' local API is set (BRIVANTA_KUMO_KEY)");
}

TEST(KumoAnswer, Decode) {
  auto st = decodeAnswer(R"({"r":{"indoorUnit":{"status":{"mode":"cool","roomTemp":null,"spCool":23.5,"standby":true}}}})");
  ASSERT_TRUE(st) << st.error().Text();
  ASSERT_TRUE(*st);
  EXPECT_EQ((*st)->Mode, "cool");
  EXPECT_FALSE((*st)->RoomTemp) << "null is absent, not 0";
  EXPECT_EQ((*st)->SpCool, 23.5);
  EXPECT_FALSE((*st)->SpHeat);
  EXPECT_TRUE((*st)->Standby);
  for (const char* none : {"{}", R"({"r":{}})", R"({"r":{"indoorUnit":null}})"}) {
    SCOPED_TRACE(none);
    auto r = decodeAnswer(none);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
  for (const char* bad : {"", "[", R"({"r":"x"})", R"({"r":{"indoorUnit":{"status":{"mode":5}}}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(decodeAnswer(bad));
  }
}

TEST(KumoLocal, ReadsAndWrites) {
  testing::fakeUnit fake;
  platform::http::Client http({.timeout = std::chrono::seconds(5), .tls = {}, .https_only = false,
                               .max_redirects = 0, .proxy = platform::http::Proxy::kNone, .connect_to = {}});
  const Local l{.HTTP = &http, .Unit = fake.Unit(), .Key = testing::testKey()};
  auto st = l.Do(localBg, OrderedJson());
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(st->Mode, "heat");
  EXPECT_EQ(st->RoomTemp, 20.5);
  ASSERT_TRUE(l.Do(localBg, OrderedJson{{"mode", "cool"}}));
  EXPECT_EQ(fake.Writes().size(), 1u);
  {
    std::lock_guard lk(fake.mu);
    fake.body = R"({"x":1})";
  }
  EXPECT_EQ(l.Do(localBg, OrderedJson()).error().Text(), "kumo 9123: no status in the answer");
  EXPECT_TRUE(l.Do(localBg, OrderedJson{{"mode", "cool"}})) << "a write needs no status back";
  {
    std::lock_guard lk(fake.mu);
    fake.code = 500;
  }
  EXPECT_EQ(l.Do(localBg, OrderedJson()).error().Text(), "kumo 9123: HTTP 500");
  const Local wrongKey{.HTTP = &http, .Unit = fake.Unit(), .Key = std::vector<std::uint8_t>(32, 7)};
  {
    std::lock_guard lk(fake.mu);
    fake.code.reset();
    fake.body.reset();
  }
  EXPECT_EQ(wrongKey.Do(localBg, OrderedJson()).error().Text(), "kumo 9123: HTTP 403");
  Unit gone = fake.Unit();
  gone.Address = "127.0.0.1:1";
  const Local goneLocal{.HTTP = &http, .Unit = gone, .Key = testing::testKey()};
  auto r = goneLocal.Do(localBg, OrderedJson());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("kumo 9123: ")) << r.error().Text();
  EXPECT_EQ(r.error().Text().find("m="), std::string::npos) << "the token stays out: " << r.error().Text();
  Unit shortSerial = fake.Unit();
  shortSerial.CryptoSerial = "0102030405060708";
  const Local badSerial{.HTTP = &http, .Unit = shortSerial, .Key = testing::testKey()};
  EXPECT_EQ(badSerial.Do(localBg, OrderedJson()).error().Text(), "kumo: the unit's crypto serial isn't 9 hex bytes");
  std::lock_guard lk(fake.mu);
  EXPECT_EQ(fake.badTokens, 1) << "only the wrong key's";
}

}  // namespace
}  // namespace brivanta::drivers::kumo
