#include "tandrel/cluster/color.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tandrel::cluster {
namespace {

TEST(ClusterColor, Hue16AndXY16) {
  struct Case {
    double in;
    std::uint16_t hue, xy;
  };
  const Case cases[] = {
      {0, 0, 0},
      {360, 0, 65279},        // xy16: 360 × 65536 is far above the cap
      {-360, 0, 0},           // a negative coordinate is raised to 0
      {180, 32768, 65279},
      {-90, 49152, 0},
      {359.999, 0, 65279},    // rounds to 65536, which wraps to 0
      {0.5, 91, 32768},       // 0.5 × 65536 / 360 = 91.02
      {0.3127, 57, 20493},    // 20493.1
      {0.996, 181, 65274},    // 65273.9: just under the cap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(hue16(c.in), c.hue);
    EXPECT_EQ(xy16(c.in), c.xy);
  }
}

TEST(ClusterColor, HueSatAndXY) {
  // The sRGB primaries and the D65 white point (IEC 61966-2-1).
  struct Case {
    const char* name;
    double degrees, saturation, x, y;
  };
  const Case cases[] = {
      {"red", 0, 1, 0.64, 0.33},
      {"green", 120, 1, 0.30, 0.60},
      {"blue", 240, 1, 0.15, 0.06},
      {"white at hue 0", 0, 0, 0.3127, 0.3290},
      {"white at hue 200", 200, 0, 0.3127, 0.3290},
      {"saturation above 1 is 1", 360, 1.7, 0.64, 0.33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [x, y] = HueSatToXY(c.degrees, c.saturation);
    EXPECT_NEAR(x, c.x, 0.001);
    EXPECT_NEAR(y, c.y, 0.001);
  }
  auto [h, s] = XYToHueSat(HueSatToXY(0, 1).first, HueSatToXY(0, 1).second);
  EXPECT_LT(std::min(h, 360 - h), 0.001);
  EXPECT_NEAR(s, 1, 1e-9);
  auto [hg, sg] = XYToHueSat(HueSatToXY(120, 0.5).first, HueSatToXY(120, 0.5).second);
  EXPECT_NEAR(hg, 120, 0.001);
  EXPECT_NEAR(sg, 0.5, 1e-6);
  auto [hw, sw] = XYToHueSat(HueSatToXY(0, 0).first, HueSatToXY(0, 0).second);
  EXPECT_LT(sw, 0.000001) << "white has no saturation (hue " << hw << ")";
  auto [h0, s0] = XYToHueSat(0, 0);  // y raised to 0.000001: all blue, no division by zero
  EXPECT_TRUE(std::isfinite(h0));
  EXPECT_EQ(s0, 1);

  EXPECT_EQ(rgbHSV(0, 0, 0), (std::pair<double, double>(0, 0)));
  EXPECT_EQ(rgbHSV(0.5, 0.5, 0.5), (std::pair<double, double>(0, 0)));
  EXPECT_EQ(rgbHSV(1, 0, 1), (std::pair<double, double>(300, 1)));
  const RGB yellow = hsvRGB(-300, 1);  // 60 degrees
  EXPECT_EQ(yellow.R, 1);
  EXPECT_EQ(yellow.G, 1);
  EXPECT_EQ(yellow.B, 0);
}

TEST(ClusterColor, Temperature) {
  struct Case {
    const char* name;
    double mireds, x, y;
  };
  // Points of the Planckian locus (CIE 1931, within the spline's error).
  const Case cases[] = {
      {"6500 K", 153.846, 0.3135, 0.3236},
      {"2700 K", 370.37, 0.4599, 0.4106},
      {"4000 K", 250, 0.3805, 0.3768},
      {"0 uses 25000 K", 0, 0.2525, 0.2523},
      {"negative uses 25000 K", -5, 0.2525, 0.2523},
      {"1000 mireds is held at 1667 K", 1000, 0.5646, 0.4029},
      {"600 mireds is 1667 K", 1000000.0 / 1667, 0.5646, 0.4029},
      {"40 mireds is 25000 K", 40, 0.2525, 0.2523},
      {"1 mired is held at 25000 K", 1, 0.2525, 0.2523},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [x, y] = MiredsToXY(c.mireds);
    EXPECT_NEAR(x, c.x, 0.001);
    EXPECT_NEAR(y, c.y, 0.001);
  }
  EXPECT_EQ(XYToMireds(0.3, 0.1858), 40);
  EXPECT_NEAR(XYToMireds(0.3127, 0.3290), 153.7, 0.1);
  auto [x, y] = MiredsToXY(250);
  EXPECT_NEAR(XYToMireds(x, y), 249.6, 0.01) << "the two approximations are not exact inverses";
  EXPECT_EQ(XYToMireds(0.6, 0.2), 1000000.0 / 1667) << "held at 1667 K";
  EXPECT_EQ(XYToMireds(0.5, 0.1), 40) << "held at 25000 K";
  EXPECT_EQ(XYToMireds(0.332, 0.9), 1000000.0 / 5520.33);
}

TEST(ClusterColor, ColorForms) {
  struct Case {
    const char* name;
    double degrees, percent;
    std::uint16_t hue;
    std::uint8_t sat;
  };
  const Case cases[] = {
      {"plain", 90, 50, 16384, 127},
      {"saturation above 100", 90, 150, 16384, 254},
      {"saturation below 0", 90, -5, 16384, 0},
      {"hue wraps", 450, 100, 16384, 254},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Color col = HueSatColor(c.degrees, c.percent);
    EXPECT_EQ(col, (Color{.Mode = kModeHueSat, .Hue = c.hue, .Sat = c.sat}));
  }

  // The top of the hue circle and full saturation.
  auto [top_h, top_s] = (Color{.Mode = kModeHueSat, .Hue = 65535, .Sat = 254}).HueSat();
  EXPECT_NEAR(top_h, 359.9945, 0.0001);
  EXPECT_EQ(top_s, 100);
  EXPECT_EQ((Color{.Mode = kModeXY, .X = 65279, .Y = 65279}).fill(153, 500).Mode, kModeXY);

  // White in hue and saturation fills in the white point and about 6500 K.
  const Color white = Color{.Mode = kModeHueSat, .Hue = 1234, .Sat = 0}.fill(153, 500);
  EXPECT_EQ(white.Hue, 1234);
  EXPECT_EQ(white.X, xy16(HueSatToXY(0, 0).first));
  EXPECT_NEAR(white.X, 20493, 10);
  EXPECT_NEAR(white.Y, 21561, 10);
  EXPECT_EQ(white.Mireds, 154);
  EXPECT_EQ((Color{.Mode = kModeHueSat, .Sat = 0}.fill(200, 500).Mireds), 200) << "limited to lo";

  // A colour temperature fills xy from the locus and hue and saturation from xy.
  const Color warm = Color{.Mode = kModeTemperature, .Mireds = 370}.fill(153, 500);
  EXPECT_EQ(warm.Mireds, 370);
  EXPECT_NEAR(warm.X / 65536.0, 0.4599, 0.001);
  auto [h, s] = warm.HueSat();
  EXPECT_EQ(warm.Hue, hue16(h));
  EXPECT_EQ(warm.Sat, static_cast<std::uint8_t>(std::round(254 * s / 100)));
  EXPECT_EQ(warm.Temperature(), 370);

  // xy keeps its own numbers.
  const Color red = Color{.Mode = kModeXY, .X = xy16(0.64), .Y = xy16(0.33)}.fill(153, 500);
  EXPECT_EQ(red.X, 41943);
  EXPECT_EQ(red.Y, 21627);
  EXPECT_LT(std::min<int>(red.Hue, 65536 - red.Hue), 300);
  EXPECT_GE(red.Sat, 253);
  EXPECT_EQ(red.Mireds, 377) << "McCamy's estimate for the red primary: 2653 K";
  EXPECT_EQ((Color{.Mode = kModeXY, .X = xy16(0.64), .Y = xy16(0.33)}.fill(153, 300).Mireds), 300) << "held at hi";
}

}  // namespace
}  // namespace tandrel::cluster
