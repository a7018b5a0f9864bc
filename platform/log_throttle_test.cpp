#include "platform/log_throttle.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "platform/testing/fake_clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(LogThrottle, FirstLineWholeThenOneCountPerMinute) {
  // One step of a run: log `lines` refusals one second apart, then let
  // `quiet` time pass with none.
  struct Step {
    int lines = 0;
    Clock::Duration quiet{};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"one line alone, then a quiet minute", {{1, {}}, {0, 2min}}, {"refused 1"}},
      {"a thousand in a minute, the minute ends, then a quiet one",
       {{1000, {}}, {0, 1min}, {0, 1min}},
       {"refused 1", "999 more in the last minute"}},
      {"a flood over three minutes gives one count per minute",
       {{60, {}}, {60, {}}, {30, {}}, {0, 3min}},
       {"refused 1", "59 more in the last minute", "60 more in the last minute", "30 more in the last minute"}},
      {"after a quiet minute the next line goes out whole",
       {{5, {}}, {0, 2min}, {3, {}}, {0, 2min}},
       {"refused 1", "4 more in the last minute", "refused 6", "2 more in the last minute"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    std::vector<std::string> got;
    LogThrottle t([&](std::string_view l) { got.emplace_back(l); },
                  [](std::uint64_t n) { return fmt::format("{} more in the last minute", n); }, &clock);
    int seq = 0;
    for (const Step& s : c.steps) {
      for (int i = 0; i < s.lines; i++) {
        t.Log(fmt::format("refused {}", ++seq));
        // A thousand in a minute: spread within it; otherwise a second apart.
        clock.Advance(s.lines >= 1000 ? 50ms : 1s);
      }
      clock.Advance(s.quiet);
    }
    EXPECT_EQ(got, c.want);
    // Once quiet, no timer is left running.
    EXPECT_EQ(clock.Pending(), 0u);
  }
}

// A throttle that goes while lines are counted writes nothing more, even when
// its window would have ended later.
TEST(LogThrottle, NothingAfterItIsGone) {
  testing::FakeClock clock;
  std::vector<std::string> got;
  {
    LogThrottle t([&](std::string_view l) { got.emplace_back(l); },
                  [](std::uint64_t n) { return fmt::format("{} more", n); }, &clock);
    for (int i = 0; i < 10; i++) t.Log("refused");
    EXPECT_EQ(clock.Pending(), 1u);
  }
  EXPECT_EQ(clock.Pending(), 0u);
  clock.Advance(5min);
  EXPECT_EQ(got, std::vector<std::string>{"refused"});
}

}  // namespace
}  // namespace platform
