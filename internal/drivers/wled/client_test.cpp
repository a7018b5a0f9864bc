#include "internal/drivers/wled/client.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/drivers/wled/fake_controller_test.h"

namespace brivanta::drivers::wled {
namespace {

using testing::kInfo;
using testing::kState;

TEST(WLEDDecode, RealAnswers) {
  auto info = decodeInfo(kInfo);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Name, "Desk strip");
  EXPECT_EQ(info->MAC, "a1b2c3d4e5f6");
  EXPECT_EQ(info->Ver, "0.14.4");
  EXPECT_EQ(info->Arch, "esp32");
  EXPECT_EQ(info->LEDCount, 30);

  auto st = decodeState(kState);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_TRUE(st->On);
  EXPECT_EQ(st->Bri, 128);
  ASSERT_EQ(st->Seg.size(), 1u);
  EXPECT_EQ(st->Seg[0].ID, 0);
  EXPECT_EQ(st->Seg[0].Primary(), (RGB{255, 160, 0}));
}

// Every cut of a real answer fails as the answer of its path, and none reads
// past its end (each cut is a copy of its own size, for the sanitizer).
TEST(WLEDDecode, EveryTruncationFails) {
  const std::string info = kInfo, state = kState;
  for (std::size_t n = 0; n < info.size(); ++n) {
    const std::string cut = info.substr(0, n);
    auto r = decodeInfo(cut);
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_TRUE(r.error().Text().starts_with("wled: /json/info isn't WLED's JSON: ")) << r.error().Text();
  }
  for (std::size_t n = 0; n < state.size(); ++n) {
    const std::string cut = state.substr(0, n);
    auto r = decodeState(cut);
    ASSERT_FALSE(r) << "cut at " << n;
    EXPECT_TRUE(r.error().Text().starts_with("wled: /json/state isn't WLED's JSON: ")) << r.error().Text();
  }
}

TEST(WLEDDecode, AMemberOfTheWrongKindFailsTheAnswer) {
  for (const char* body : {R"({"on":"yes"})", R"({"bri":1.5})", R"({"seg":{}})", R"({"seg":[{"id":"0"}]})", "[]"}) {
    auto r = decodeState(body);
    EXPECT_FALSE(r) << body;
  }
  EXPECT_FALSE(decodeInfo(R"({"leds":{"count":"30"}})"));
  // Unknown and missing members are fine.
  auto r = decodeInfo(R"({"brand":"WLED"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->LEDCount, 0);
}

TEST(WLEDSegment, Primary) {
  struct Case {
    const char* col;  // the segment's "col" member
    std::optional<RGB> want;
  };
  const Case cases[] = {
      {R"([[255,0,0]])", RGB{255, 0, 0}},
      {R"([[1,2,3,4],[9,9,9]])", RGB{1, 2, 3}},  // red, green, blue and white: the first three
      {R"([[300,-5,10]])", RGB{255, 0, 10}},      // clamped
      {R"(["FF0000"])", std::nullopt},            // text instead of numbers
      {R"([[255,0]])", std::nullopt},             // fewer than three
      {R"([[255,0,0.5]])", std::nullopt},         // not integers
      {R"([null])", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto st = decodeState(std::string(R"({"seg":[{"id":2,"col":)") + c.col + "}]}");
    ASSERT_TRUE(st) << c.col << ": " << st.error().Text();
    EXPECT_EQ(st->Seg[0].Primary(), c.want) << c.col;
  }
}

TEST(WLEDInfo, IDFromTheMACAddress) {
  struct Case {
    const char* mac;
    const char* want;
  };
  const Case cases[] = {
      {"AA:BB:CC:DD:EE:FF", "aabbccddeeff"}, {"AA-BB-CC-DD-EE-FF", "aabbccddeeff"},
      {" aabbccddeeff\n", "aabbccddeeff"},   {"", ""},
      {"aabbccddeef", ""},                   // 11 digits
      {"aabbccddeeff0", ""},                 // 13
      {"gabbccddeeff", ""},                  // not hexadecimal
  };
  for (const Case& c : cases) EXPECT_EQ(ID(Info{.MAC = c.mac}), c.want) << c.mac;
}

TEST(WLEDFromInfo, MakesTheSavedEntry) {
  Info info{.Name = "Desk", .MAC = "A1:B2:C3:D4:E5:F6", .Ver = "0.14.4", .Arch = "esp32", .LEDCount = 30};
  EXPECT_EQ(FromInfo("192.168.1.20", info), (Config{"a1b2c3d4e5f6", "Desk", "192.168.1.20", "WLED esp32", "0.14.4", 30}));
  info.Arch.clear();
  EXPECT_EQ(FromInfo("192.168.1.20", info).Model, "WLED");
}

TEST(WLEDConfig, KeysInOrderAndEmptyOnesLeftOut) {
  const Config c{"a1b2c3d4e5f6", "Desk", "192.168.1.20", "WLED esp32", "0.14.4", 30};
  EXPECT_EQ(platform::json::Marshal(c.toJSON()),
            R"({"id":"a1b2c3d4e5f6","name":"Desk","ip":"192.168.1.20","model":"WLED esp32","firmware":"0.14.4","leds":30})");
  EXPECT_EQ(platform::json::Marshal(Config{.ID = "x", .IP = "10.0.0.2"}.toJSON()), R"({"id":"x","ip":"10.0.0.2"})");
  auto back = Config::fromJSON(c.toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(WLEDClient, RequestsAndTheirErrors) {
  testing::fakeController fake;
  const Client c{.Host = fake.Host()};
  const auto ctx = platform::Context::Background();

  EXPECT_EQ(Client{}.Info(ctx).error().Text(), "wled: no address");
  auto info = c.Info(ctx);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Name, "Desk strip");

  ASSERT_TRUE(c.Set(ctx, {{"on", false}, {"bri", 3}}));
  ASSERT_EQ(fake.Posts().size(), 1u);
  EXPECT_EQ(fake.Posts()[0].dump(), R"({"bri":3,"on":false})");
  auto st = c.State(ctx);
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->On);
  EXPECT_EQ(st->Bri, 3);

  struct Case {
    const char* name;
    platform::http::ServerResponse answer;
    std::string want;  // of a Set
  };
  const Case cases[] = {
      {"refused", {200, {}, R"({"success":false})"}, "wled: the controller refused the change"},
      {"no success member", {200, {}, R"({"error":"none"})"}, ""},
      {"not found", {404, {}, "gone"}, "wled: POST /json/state: 404 Not Found"},
      {"not JSON", {200, {}, "<html>"}, "wled: /json/state isn't WLED's JSON: "},
      {"success of the wrong kind", {200, {}, R"({"success":"yes"})"}, "wled: /json/state isn't WLED's JSON: "},
      // Cut at 1 MiB, the rest of the answer is never read.
      {"too long", {200, {}, R"({"success":true,"pad":")" + std::string(1 << 20, 'x') + R"("})"},
       "wled: /json/state isn't WLED's JSON: "},
  };
  for (const Case& k : cases) {
    {
      std::lock_guard lk(fake.mu);
      fake.override = k.answer;
    }
    auto r = c.Set(ctx, {{"on", true}});
    if (k.want.empty()) {
      EXPECT_TRUE(r) << k.name << ": " << r.error().Text();
    } else {
      ASSERT_FALSE(r) << k.name;
      EXPECT_TRUE(r.error().Text().starts_with(k.want)) << k.name << ": " << r.error().Text();
    }
  }
}

}  // namespace
}  // namespace brivanta::drivers::wled
