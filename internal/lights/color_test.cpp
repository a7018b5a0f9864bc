#include "internal/lights/color.h"

#include <gtest/gtest.h>

#include <cmath>

namespace brivanta::lights {
namespace {

TEST(HSToXY, KnownValues) {
  struct Case {
    const char* name;
    double hue, sat, x, y;
  };
  // Red and green worked out with the sRGB gamma and the wide-gamut matrix;
  // no saturation gives the matrix's white point.
  const Case cases[] = {
      {"red", 0, 100, 0.7006, 0.2993},
      {"green", 120, 100, 0.1724, 0.7468},
      {"white at hue 0", 0, 0, 0.3227, 0.3290},
      {"white at hue 200", 200, 0, 0.3227, 0.3290},
      {"a full turn is red again", 360, 100, 0.7006, 0.2993},
      {"two turns back is red", -720, 100, 0.7006, 0.2993},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const XY got = HSToXY(c.hue, c.sat);
    EXPECT_NEAR(got.x, c.x, 0.0001);
    EXPECT_NEAR(got.y, c.y, 0.0001);
  }
  const XY a = HSToXY(-120, 100), b = HSToXY(240, 100);
  EXPECT_DOUBLE_EQ(a.x, b.x);
  EXPECT_DOUBLE_EQ(a.y, b.y);
}

TEST(XYToHS, Edges) {
  EXPECT_EQ(XYToHS(0.3, 0).Hue, 0);
  EXPECT_EQ(XYToHS(0.3, 0).Sat, 0);
  EXPECT_EQ(XYToHS(0.3, -1).Sat, 0);
  for (double h : {0.0, 30.0, 60.0, 120.0, 180.0, 240.0, 300.0, 359.0}) {
    SCOPED_TRACE(h);
    const XY xy = HSToXY(h, 100);
    const HS back = XYToHS(xy.x, xy.y);
    EXPECT_NEAR(back.Hue, h, 0.001);
    EXPECT_NEAR(back.Sat, 100, 0.001);
  }
}

TEST(ColorHelpers, Table) {
  using internal::gamma;
  using internal::hsvToRGB;
  using internal::linear;
  using internal::rgbToHS;
  // The sRGB curve meets its straight part at 0.04045 / 0.0031308.
  EXPECT_DOUBLE_EQ(linear(0.04045), 0.04045 / 12.92);
  EXPECT_NEAR(linear(0.5), 0.21404, 0.00001);
  EXPECT_DOUBLE_EQ(gamma(0.0031308), 12.92 * 0.0031308);
  EXPECT_NEAR(gamma(0.21404), 0.5, 0.00001);
  EXPECT_NEAR(gamma(1), 1, 1e-12);

  struct Case {
    double h, s, v, r, g, b;
  };
  const Case rgb[] = {
      {0, 1, 1, 1, 0, 0},     {60, 1, 1, 1, 1, 0},   {120, 1, 1, 0, 1, 0}, {180, 1, 1, 0, 1, 1},
      {240, 1, 1, 0, 0, 1},   {300, 1, 1, 1, 0, 1},  {-60, 1, 1, 1, 0, 1}, {30, 0.5, 1, 1, 0.75, 0.5},
      {0, 0, 0.5, 0.5, 0.5, 0.5},
  };
  for (const Case& c : rgb) {
    SCOPED_TRACE(c.h);
    const RGB got = hsvToRGB(c.h, c.s, c.v);
    EXPECT_NEAR(got.r, c.r, 1e-12);
    EXPECT_NEAR(got.g, c.g, 1e-12);
    EXPECT_NEAR(got.b, c.b, 1e-12);
  }
  struct HSCase {
    double r, g, b, hue, sat;
  };
  const HSCase hs[] = {
      {0.5, 0.5, 0.5, 0, 0}, {0, 0, 0, 0, 0},     {1, 0, 0, 0, 100},    {1, 0, 1, 300, 100},
      {0, 1, 0, 120, 100},   {0, 0, 1, 240, 100}, {1, 0.75, 0.5, 30, 50},
  };
  for (const HSCase& c : hs) {
    SCOPED_TRACE(c.hue);
    const HS got = rgbToHS(c.r, c.g, c.b);
    EXPECT_NEAR(got.Hue, c.hue, 1e-9);
    EXPECT_NEAR(got.Sat, c.sat, 1e-9);
  }
  // A hue that is not a number yields something rather than crashing.
  (void)hsvToRGB(NAN, 1, 1);
}

}  // namespace
}  // namespace brivanta::lights
