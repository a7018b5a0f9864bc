/*
 * Checks the colour arithmetic against four-place reference values, hand-worked geometry and the
 * fallbacks for out-of-range arguments. Results that come back unchanged or land on a corner are
 * compared with ==, computed ones through Near with a tolerance. Membership is tried on both
 * windings of the same triangle.
 */
#include "internal/drivers/hue/light/color.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brivanta::drivers::hue::light {
namespace {

// The default tolerance is half a unit of the fourth decimal, which fits expected values rounded
// to four places.
void Near(XY got, XY want, double tol = 5e-5) {
  EXPECT_NEAR(got.X, want.X, tol);
  EXPECT_NEAR(got.Y, want.Y, tol);
}

TEST(PlanckianXY, ReferenceValues) {
  // Four-place values of the Kim et al. (2002) spline.
  struct Case {
    double k;
    XY want;
  } const cases[] = {
      {2000, {0.5269, 0.4133}}, {2700, {0.4593, 0.4107}},  {4000, {0.3805, 0.3767}},
      {6500, {0.3135, 0.3237}}, {25000, {0.2525, 0.2523}}, {1667, {0.5646, 0.4029}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    Near(PlanckianXY(c.k), c.want);
  }
  EXPECT_EQ(PlanckianXY(1000), PlanckianXY(1667));
  EXPECT_EQ(PlanckianXY(30000), PlanckianXY(25000));
}

TEST(Gamut, ContainsAndClamp) {
  const Gamut cw{GamutC.Red, GamutC.Blue, GamutC.Green};  // the same triangle, clockwise
  struct Case {
    const char* name;
    XY p;
    bool inside;
  } const cases[] = {
      {"white", {0.3127, 0.329}, true},
      {"a corner", GamutC.Red, true},
      {"on the red-green edge", lerp(GamutC.Red, GamutC.Green, 0.5), true},
      {"just past an edge, within 1e-9", {0.17 - 1e-12, 0.7}, true},
      {"far outside", {0.9, 0.9}, false},
      {"beyond blue", {0.1, 0.0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GamutC.Contains(c.p), c.inside);
    EXPECT_EQ(cw.Contains(c.p), c.inside);
    if (c.inside) {
      // Exact equality, as an inside point has to come back untouched, even the one 1e-12 past the
      // edge.
      EXPECT_EQ(GamutC.Clamp(c.p), c.p);
    }
  }
  EXPECT_EQ(GamutC.Clamp({0.8, 0.3}), GamutC.Red) << "outside near a corner clamps to the corner";
  Near(GamutC.Clamp({0.5, 0.6}), nearestOnSegment({0.5, 0.6}, GamutC.Red, GamutC.Green), 1e-12);
  EXPECT_EQ(Gamut{}.Clamp({5, -3}), (XY{5, -3})) << "the zero gamut changes nothing";
  // A point equally far from two edges takes the earlier edge: the right
  // triangle (0,0) (1,0) (0,1) and a point below-left of its corner.
  const Gamut tri{{0, 0}, {1, 0}, {0, 1}};
  // Both edges through (0,0) project the point onto that corner, at squared distance 2.
  EXPECT_EQ(tri.Clamp({-1, -1}), (XY{0, 0}));
  const Gamut sq{{0, 1}, {0, 0}, {1, 0}};  // edges Red→Green x=0, Green→Blue y=0
  EXPECT_EQ(sq.Clamp({-1, -1}), (XY{0, 0}));
  const Gamut ties{{1, 0}, {0, 0}, {0, 1}};
  EXPECT_EQ(ties.Clamp({-0.5, -0.5}), (XY{0, 0}));
}

TEST(Palettes, WarmAmberAndPaletteAt) {
  // 0 selects 0.35, so the first X is 0.6915 - 0.35 * 0.5215 = 0.5090.
  const auto warm = GamutC.WarmArc(0);
  ASSERT_EQ(warm.size(), 3u);
  Near(warm[0], {0.5090, 0.4454});
  EXPECT_EQ(warm[1], GamutC.Red);
  Near(warm[2], {0.5031, 0.2170});
  EXPECT_EQ(GamutC.WarmArc(5), (std::vector<XY>{GamutC.Green, GamutC.Red, GamutC.Blue}));
  const auto amber = GamutC.AmberArc(0);
  ASSERT_EQ(amber.size(), 2u);
  Near(amber[0], {0.6289, 0.3553});
  Near(amber[1], {0.5246, 0.4336});
  // 0.22 - 0.5 is raised to 0, which gives red exactly, and the upper end is 0.72.
  const auto wide = GamutC.AmberArc(0.5);
  EXPECT_EQ(wide[0], GamutC.Red);
  Near(wide[1], lerp(GamutC.Red, GamutC.Green, 0.72), 1e-12);

  EXPECT_EQ(PaletteAt({}, 0.5), (XY{0, 0}));
  const std::vector<XY> same{{0.3, 0.3}, {0.3, 0.3}, {0.3, 0.3}};
  EXPECT_EQ(PaletteAt(same, 0.7), (XY{0.3, 0.3}));
  const std::vector<XY> path{{0, 0}, {1, 0}, {1, 3}};
  // The path is 4 long, so 0.5 means 2 along it: the first segment uses up 1, and the other 1 goes
  // a third of the way into the second.
  Near(PaletteAt(path, 0.5), {1, 1}, 1e-12);
  EXPECT_EQ(PaletteAt(path, 0), (XY{0, 0}));
  EXPECT_EQ(PaletteAt(path, 1), (XY{1, 3}));
  const std::vector<XY> gap{{0, 0}, {1, 0}, {1, 0}, {1, 1}};
  // The length is 2, so 1.5 is wanted: the zero-length segment is walked over and the last one is
  // entered halfway.
  Near(PaletteAt(gap, 0.75), {1, 0.5}, 1e-12);
  EXPECT_EQ(lerp({0.1, 0.2}, {0.3, 0.4}, 1), (XY{0.3, 0.4}));
  EXPECT_EQ(nearestOnSegment({5, 5}, {1, 1}, {1, 1}), (XY{1, 1}));
}

}  // namespace
}  // namespace brivanta::drivers::hue::light
