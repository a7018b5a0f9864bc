// The shadow document and the colour and level arithmetic, as known
// answers; the arithmetic of each is in the comments.
#include "internal/drivers/hatch/shadow.h"

#include <gtest/gtest.h>

namespace brivanta::drivers::hatch {
namespace {

using nlohmann::json;

// Out-of-range input is clamped at both ends, −5 to 0 and 150 to 65535. The two directions round
// differently, up on the way out and to the nearest on the way back, and small values survive the
// trip: 1 gives 656, which is 1.001 and reads back as 1. 20 × 655.35 is exactly 13107, so a
// product a hair too high would show up as 13108.
TEST(HatchScale, Percentages) {
  // ceil(p × 655.35): 1 → 655.35 → 656, 33 → 21626.55 → 21627, 50 → 32767.5 → 32768.
  const std::pair<double, std::int64_t> toDev[] = {{0, 0},         {1, 656},   {20, 13107}, {33, 21627},
                                                   {50, 32768},   {100, 65535}, {-5, 0},    {150, 65535}};
  for (auto [p, want] : toDev) EXPECT_EQ(toDevice(p), want) << p;
  // round(v × 100 / 65535): 327 → 0.499, 328 → 0.5005, 32768 → 50.0008.
  const std::pair<std::int64_t, int> toPct[] = {{0, 0}, {327, 0}, {328, 1}, {32768, 50}, {65535, 100}, {99999, 100}, {-9, 0}};
  for (auto [v, want] : toPct) EXPECT_EQ(toPercent(v), want) << v;
}

// Only hue and saturation go in; the value is taken as full, so saturation 0 gives white at
// whatever hue. A hue of −20 is clamped to 0 and gives pure red, where wrapping to 340 would mix
// in blue. In the last row 49151.25 becomes 49151 and 32767.5 becomes 32768.
TEST(HatchColor, HSVToRGB) {
  struct Case {
    double h, s;
    std::int64_t r, g, b;
  };
  const Case cases[] = {
      {0, 100, 65535, 0, 0},     {120, 100, 0, 65535, 0}, {240, 100, 0, 0, 65535}, {300, 100, 65535, 0, 65535},
      {77, 0, 65535, 65535, 65535}, {360, 100, 65535, 0, 0}, {-20, 100, 65535, 0, 0},  {0, 150, 65535, 0, 0},
      // Hue 30 at 50 %: C = 0.5, X = 0.25, m = 0.5: (1, 0.75, 0.5) × 65535.
      {30, 50, 65535, 49151, 32768},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HSVToRGB(c.h, c.s), std::make_tuple(c.r, c.g, c.b)) << c.h << " " << c.s;
  }
}

// Black and grey have no spread between their channels, so both hue and saturation must come out
// as 0 without a division by that spread. A hue that rounds up to 360 stays 360 and isn't folded
// back to 0.
TEST(HatchColor, RGBToHS) {
  struct Case {
    std::int64_t r, g, b;
    int h, s;
  };
  const Case cases[] = {
      {65535, 0, 0, 0, 100},     {0, 65535, 0, 120, 100}, {0, 0, 65535, 240, 100}, {65535, 0, 65535, 300, 100},
      {0, 0, 0, 0, 0},           {32768, 32768, 32768, 0, 0},
      // Red and green tie: red's formula, 60 × ((g − b) / d mod 6) = 60.
      {65535, 65535, 0, 60, 100},
      // Just below 360: 60 × (−1/65535 mod 6) + 360 = 359.999 → 360.
      {65535, 0, 1, 360, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RGBToHS(c.r, c.g, c.b), std::make_pair(c.h, c.s)) << c.r << " " << c.g << " " << c.b;
  }
}

TEST(HatchShadow, MergeDecodeAndBrightness) {
  json doc = json::parse(R"({"c":{"r":1,"i":2},"a":{"t":3},"l":[1,2]})");
  // Both sides hold an object at "c", so its members merge and "r" survives; the list is replaced
  // whole, not appended to, and the absent "a" is left alone.
  Merge(doc, json::parse(R"({"c":{"i":5},"l":[9]})"));
  EXPECT_EQ(doc, json::parse(R"({"c":{"r":1,"i":5},"a":{"t":3},"l":[9]})"));
  Merge(doc, json::parse(R"({"a":5})"));
  Merge(doc, json::parse(R"({"a":{"v":7}})"));  // a copy of the object over the number
  EXPECT_EQ(doc["a"], json::parse(R"({"v":7})"));
  auto st = Decode(doc);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_EQ(st->C.R, 1);
  EXPECT_EQ(st->C.I, 5);
  EXPECT_EQ(st->A.V, 7);
  // A null is stored as a value and doesn't remove the key; Decode then reads the null block as
  // zeros.
  Merge(doc, json::parse(R"({"c":null})"));
  EXPECT_TRUE(doc["c"].is_null());
  st = Decode(doc);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->C.R, 0);
  EXPECT_EQ(st->C.I, 0);

  // "r" is red, "R" the rainbow: never folded together.
  auto full = Decode(json::parse(
      R"({"isPowered":true,"c":{"r":0,"g":0,"b":0,"i":65535,"R":true,"W":false},"a":{"t":4,"v":32768},)"
      R"("current":{"playing":"routine","step":2,"srId":77,"paused":false},"deviceInfo":{"f":"1.2","b":3},"x":1})"));
  ASSERT_TRUE(full) << full.error().Text();
  EXPECT_TRUE(full->IsPowered);
  EXPECT_EQ(full->C.R, 0);
  EXPECT_TRUE(full->C.Rainbow);
  EXPECT_EQ(full->A.T, 4);
  EXPECT_EQ(full->Current.Playing, "routine");
  EXPECT_EQ(full->Current.SrID, 77);
  EXPECT_EQ(full->DeviceInfo.F, "1.2");
  // All three channels are 0 and "W" is false here, so the rainbow flag alone makes the level
  // count.
  EXPECT_EQ(full->Brightness(), 100);

  // A full level with no channel, white or rainbow set reads as 0.
  auto none = Decode(json::parse(R"({"c":{"i":65535}})"));
  EXPECT_EQ(none->Brightness(), 0);
  auto white = Decode(json::parse(R"({"c":{"W":true,"i":65535}})"));
  EXPECT_EQ(white->Brightness(), 100);
  auto half = Decode(json::parse(R"({"c":{"b":9,"i":32768}})"));
  EXPECT_EQ(half->Brightness(), 50);
  // 1 × 100 / 65535 is 0.0015, so a level that isn't zero can still read as 0 percent.
  auto low = Decode(json::parse(R"({"c":{"b":9,"i":1}})"));
  EXPECT_EQ(low->Brightness(), 0);
  auto quiet = Decode(json::parse(R"({"isPowered":false})"));
  EXPECT_EQ(quiet->A.T, 0);
  EXPECT_EQ(quiet->A.V, 0);

  struct Bad {
    const char* doc;
    const char* want;
  };
  // The texts name the innermost key, "r" and not "c.r". 18446744073709551615 is whole but past
  // the largest signed 64-bit value, so it gets the "in range" wording.
  const Bad bad[] = {
      {R"({"c":{"r":1.5}})", R"(hatch: shadow: "r" isn't a whole number)"},
      {R"({"c":{"g":"1"}})", R"(hatch: shadow: "g" isn't a whole number)"},
      {R"({"c":{"i":18446744073709551615}})", R"(hatch: shadow: "i" isn't a whole number in range)"},
      {R"({"isPowered":1})", R"(hatch: shadow: "isPowered" isn't true or false)"},
      {R"({"a":[1]})", R"(hatch: shadow: "a" isn't an object)"},
      {R"({"current":{"playing":3}})", R"(hatch: shadow: "playing" isn't text)"},
      {R"([])", "hatch: shadow: the document isn't an object"},
  };
  for (const Bad& b : bad) {
    auto r = Decode(json::parse(b.doc));
    ASSERT_FALSE(r) << b.doc;
    EXPECT_EQ(r.error().Text(), b.want);
  }
}

TEST(HatchShadow, Desired) {
  // Compared byte for byte, so the envelope must stay free of spaces.
  const auto bytes = Desired({{"isPowered", true}});
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), R"({"state":{"desired":{"isPowered":true}}})");
}

}  // namespace
}  // namespace brivanta::drivers::hatch
