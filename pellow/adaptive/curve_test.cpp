/*
 * Checks Schedule::At against hand-worked values: a table of small curves probes the edges of
 * holds and moves, the brightness clamp and the cases without a value, and a second test drives
 * the time sums to their limit.
 */
#include <gtest/gtest.h>

#include "pellow/adaptive/format.h"

namespace pellow::adaptive {
namespace {

using namespace std::chrono_literals;

Schedule curve(std::vector<Entry> points, std::uint32_t lo = 0, std::uint32_t hi = 100) {
  Schedule s;
  s.Curve = std::move(points);
  s.MinBrightness = lo;
  s.MaxBrightness = hi;
  return s;
}

TEST(ScheduleAt, Table) {
  const Schedule ramp = curve({{200, 0, 0s, 0s}, {400, 0, 1h, 0s}});
  const Schedule held = curve({{200, 0, 0s, 10min}, {400, 0, 1h, 0s}});
  const Schedule late = curve({{200, 0, 5min, 0s}, {400, 0, 1h, 0s}});
  // The second point is reached at 10 min and held to 20 min, so 50 min is halfway through the
  // last move: 300 + (400 - 300) * 0.5 = 350.
  const Schedule jump = curve({{200, 0, 0s, 10min}, {300, 0, 0s, 10min}, {400, 0, 1h, 0s}});
  // Both points have mired 100 and factor 1, so during the move only the clamp matters: brightness
  // 100 counts as 90 and gives 190, 0 counts as 10 and gives 110.
  const Schedule factor = curve({{100, 1, 0s, 0s}, {100, 1, 1h, 0s}}, 10, 90);
  const Schedule lone = curve({{200, 0, 0s, 0s}});
  struct Case {
    const char* name;
    const Schedule& s;
    Duration elapsed;
    double brightness;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"start of the ramp", ramp, 0s, 50, 200},
      {"half way", ramp, 30min, 50, 300},
      {"exact end of the move", ramp, 1h, 50, 400},
      {"a moment later", ramp, 1h + 1ns, 50, std::nullopt},
      {"inside the hold", held, 10min, 50, 200},
      {"half way after the hold", held, 40min, 50, 300},
      {"before the first point is reached", late, 2min, 50, std::nullopt},
      {"first point reached late", late, 5min, 50, 200},
      {"zero-length move at the end of the hold", jump, 10min, 50, 200},
      {"zero-length move just after", jump, 10min + 1ns, 50, 300},
      {"next segment", jump, 20min + 30min, 50, 350},
      {"brightness above the range", factor, 30min, 100, 190},
      {"brightness below the range", factor, 30min, 0, 110},
      {"brightness inside the range", factor, 30min, 42, 142},
      {"one point has no value", lone, 0s, 50, std::nullopt},
      {"negative elapsed", ramp, -1s, 50, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = c.s.At(c.elapsed, c.brightness);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want);
    }
  }
}

TEST(ScheduleAt, HugeDurationsDoNotWrap) {
  // The first point is reached only at the largest duration, so 1 h lies before it. At the largest
  // duration itself the saturated sums equal elapsed, and the first point's held value comes back.
  const Schedule s = curve({{200, 0, Duration::max(), Duration::max()}, {400, 0, Duration::max(), 0s}});
  EXPECT_EQ(s.At(1h, 50), std::nullopt);
  EXPECT_TRUE(s.At(Duration::max(), 50).has_value());
}

}  // namespace
}  // namespace pellow::adaptive
