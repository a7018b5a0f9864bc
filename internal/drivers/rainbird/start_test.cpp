#include "internal/drivers/rainbird/start.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::rainbird {
namespace {

TEST(ZoneKeeper, LogsAndSavesNewZonesAndRetriesAFailedSave) {
  platform::testing::LogLines log;
  std::vector<std::vector<std::int64_t>> saved;
  bool fail = false;
  zoneKeeper k("S1", {1, 2}, [&](const std::vector<std::int64_t>& z) -> platform::Result<void> {
        if (fail) return platform::Fail("disk full");
        saved.push_back(z);
        return {};
      }, log.Func());
  struct Step {
    const char* name;
    std::vector<std::int64_t> zones;
    bool fail;
    std::size_t saves;  // saved so far
  };
  const Step steps[] = {
      {"same zones", {1, 2}, false, 0},
      {"same numbers, other order", {2, 1}, false, 1},
      {"a zone more, save fails", {1, 2, 4}, true, 1},
      {"the same again is retried", {1, 2, 4}, false, 2},
      {"now known", {1, 2, 4}, false, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    fail = s.fail;
    k.saw(s.zones);
    EXPECT_EQ(saved.size(), s.saves);
  }
  EXPECT_EQ(saved.back(), (std::vector<std::int64_t>{1, 2, 4}));
  EXPECT_TRUE(log.Has("rainbird S1: zones are now [1 2 4]; restart to show them in Home"));
  EXPECT_TRUE(log.Has("rainbird S1: saving the zones: disk full"));
}

TEST(WaitIrrigation, WaitsAMinuteAtMost) {
  platform::testing::FakeClock clock;
  clock.SetAutoAdvance(true);
  platform::testing::LogLines log;
  waitIrrigation(std::nullopt, log.Func(), clock);
  auto [ended, end] = platform::WithCancel(platform::Context::Background());
  end();
  waitIrrigation(ended, log.Func(), clock);
  EXPECT_TRUE(log.Line("irrigation").empty());
  auto [running, never] = platform::WithCancel(platform::Context::Background());
  waitIrrigation(running, log.Func(), clock);
  EXPECT_TRUE(log.Has("irrigation: still writing the controller after a minute; stopping anyway"));
  never();
}

}  // namespace
}  // namespace brivanta::drivers::rainbird
