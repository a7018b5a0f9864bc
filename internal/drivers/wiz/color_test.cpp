#include "internal/drivers/wiz/color.h"

#include <gtest/gtest.h>

#include <limits>

namespace brivanta::drivers::wiz {
namespace {

TEST(WizColour, KelvinAndMireds) {
  struct Case {
    std::int64_t in, want;
  };
  // Kelvin: 1e6 / 153 = 6535.9, limited to 6500; 1e6 / 454 = 2202.6.
  const Case kelvin[] = {{153, 6500}, {454, 2203}, {370, 2703}, {100, 6500}, {600, 2203}, {0, 6500}};
  for (const Case& c : kelvin) EXPECT_EQ(Kelvin(c.in), c.want) << c.in;
  // Mireds: 1e6 / 2700 = 370.4; 1e6 / 6500 = 153.8; 1e6 / 2200 = 454.5, limited.
  const Case mireds[] = {{2700, 370}, {6500, 154}, {2200, 454}, {10000, 154}, {1000, 454}, {0, 454}};
  for (const Case& c : mireds) EXPECT_EQ(Mireds(c.in), c.want) << c.in;
}

TEST(WizColour, RGB) {
  struct Case {
    double h, s;
    Color want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {120, 100, {0, 255, 0}},
      {60, 50, {255, 255, 128}},  // sector 1, f 0: q = 1, p = 0.5 → 127.5 rounds up
      {360, 100, {255, 0, 0}},    // 360 is 0
      {0, 0, {255, 255, 255}},
      {240, 100, {0, 0, 255}},
      {300, 100, {255, 0, 255}},
      {-10, 100, {255, 0, 0}},     // limited to 0
      {30, 150, {255, 128, 0}},    // saturation limited to 100; t = 0.5
      {nan, nan, {255, 255, 255}},
  };
  for (const Case& c : cases) EXPECT_EQ(RGB(c.h, c.s), c.want) << c.h << " " << c.s;
}

TEST(WizColour, HueSat) {
  struct Case {
    std::int64_t r, g, b;
    double hue, sat;
  };
  const Case cases[] = {
      {255, 128, 0, 30.11764705882353, 100},  // 60 × 128/255
      {10, 10, 10, 0, 0},
      {0, 0, 0, 0, 0},
      {0, 0, 255, 240, 100},
      {255, 0, 128, 329.88235294117646, 100},  // (g − b)/d negative: 360 added
      {0, 255, 0, 120, 100},
      {300, -5, 0, 0, 100},  // limited to 0 … 255
  };
  for (const Case& c : cases) {
    const HS got = HueSat(c.r, c.g, c.b);
    EXPECT_NEAR(got.Hue, c.hue, 1e-9) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(got.Sat, c.sat, 1e-9) << c.r << " " << c.g << " " << c.b;
  }
}

}  // namespace
}  // namespace brivanta::drivers::wiz
