/*
 * Runs RoundSecond over a table of halves, near-halves and the two ends of the nanosecond range.
 */
#include "platform/rounding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(RoundSecond, HalvesGoAwayFromZero) {
  struct Case {
    std::chrono::nanoseconds d;
    std::chrono::seconds want;
  };
  // The largest duration is 9223372036.854775807 s, so it rounds up to 9223372037 s; the smallest
  // mirrors it.
  const Case cases[] = {
      {0ns, 0s},        {499999999ns, 0s},  {500ms, 1s},         {1499ms, 1s},       {1500ms, 2s},
      {59999ms, 60s},   {-499ms, 0s},       {-500ms, -1s},       {-1500ms, -2s},     {-2400ms, -2s},
      {std::chrono::nanoseconds::max(), 9223372037s},
      {std::chrono::nanoseconds::min(), -9223372037s},
  };
  for (const auto& c : cases) EXPECT_EQ(RoundSecond(c.d), c.want) << c.d.count() << "ns";
}

}  // namespace
}  // namespace platform
