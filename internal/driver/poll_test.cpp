#include "internal/driver/poll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/chan.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::driver {
namespace {

using std::chrono::seconds;

TEST(PollWaits, DoubleAfterFailuresUpToTheCeiling) {
  struct Case {
    seconds last;
    bool ok;
    seconds want;
  };
  const Case cases[] = {
      {seconds(10), true, seconds(10)},  {seconds(60), true, seconds(10)},  // a success starts again
      {seconds(10), false, seconds(20)}, {seconds(20), false, seconds(40)},
      {seconds(40), false, seconds(60)},  // 80 is past the ceiling
      {seconds(60), false, seconds(60)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nextWait(c.last, c.ok, {}), c.want) << c.last.count() << (c.ok ? " ok" : " failed");
  }
  // Another maker's cadence: 15 s, at most 120 s.
  EXPECT_EQ(nextWait(seconds(80), false, {seconds(15), seconds(120)}), seconds(120));
  EXPECT_EQ(nextWait(seconds(80), true, {seconds(15), seconds(120)}), seconds(15));
}

// The loop on a fake clock: each poll's outcome is scripted, and every wait
// is checked by the timer it arms before time is moved past it.
TEST(PollLoop, WaitsTenSecondsAfterSuccessAndBacksOffAfterFailures) {
  platform::testing::FakeClock clock;
  const std::vector<bool> script = {true, false, false, false, false, true, false};
  const std::vector<seconds> waits = {seconds(10), seconds(20), seconds(40), seconds(60),
                                      seconds(60), seconds(10), seconds(20)};
  std::atomic<std::size_t> polls{0};
  std::mutex mu;
  std::vector<std::string> reports;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  platform::TaskGroup tasks;
  ASSERT_TRUE(tasks.Go("poll", [&, ctx = ctx] {
    pollLoop(
        ctx, clock,
        [&](const platform::Context&) -> platform::Result<void> {
          const std::size_t i = polls++;
          if (i < script.size() && !script[i]) return platform::Fail("lamp: no answer");
          return {};
        },
        [&](const std::optional<platform::Error>& err) {
          std::lock_guard lk(mu);
          reports.push_back(err ? err->Text() : "ok");
        });
  }));
  for (std::size_t i = 0; i < waits.size(); ++i) {
    ASSERT_TRUE(clock.WaitForTimers(1)) << "poll " << i << " armed no wait";
    EXPECT_EQ(polls.load(), i + 1);
    EXPECT_TRUE(clock.DueIn(waits[i])) << "after poll " << i << " the wait is not " << waits[i].count() << " s";
    clock.Advance(waits[i]);
  }
  ASSERT_TRUE(clock.WaitForTimers(1));
  cancel();
  tasks.Wait();
  EXPECT_EQ(polls.load(), waits.size() + 1);
  std::lock_guard lk(mu);
  EXPECT_EQ(reports, (std::vector<std::string>{"ok", "lamp: no answer", "lamp: no answer", "lamp: no answer",
                                                "lamp: no answer", "ok", "lamp: no answer", "ok"}));
}

TEST(PollLoop, AResultAfterTheEndIsNotReported) {
  platform::testing::FakeClock clock;
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  int reported = 0;
  pollLoop(
      ctx, clock,
      [&, cancel = cancel](const platform::Context&) -> platform::Result<void> {
        cancel();  // the bridge stops while the poll is on its way
        return platform::Fail("lamp: canceled");
      },
      [&](const std::optional<platform::Error>&) { ++reported; });
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(clock.Pending(), 0u);
}

// A device woken by its writes: a wake polls once its delay has passed (at
// once without one) and leaves the ticks where they were, 60 s from the start.
TEST(PollOnTicksAndWakes, AWakePollsAfterItsDelayWithoutMovingTheTicks) {
  struct Case {
    const char* name;
    seconds afterWake;
  };
  const Case cases[] = {{"a wake waits 5 s", seconds(5)}, {"a wake polls at once", seconds(0)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::testing::FakeClock clock;
    platform::Chan<bool> poke{1};
    platform::Chan<int> polled{8};
    std::atomic<int> polls{0};
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    platform::TaskGroup tasks;
    ASSERT_TRUE(tasks.Go("poll", [&, ctx = ctx] {
      pollOnTicksAndWakes(ctx, clock, seconds(60), c.afterWake, poke,
                          [&](const platform::Context&) -> platform::Result<void> {
                            (void)polled.TrySend(++polls);
                            return {};
                          });
    }));
    // The checks run in a lambda so that a failed one still stops the loop;
    // the test's own waits are bounded for the same reason.
    [&] {
      auto [bounded, stop] = platform::WithTimeout(platform::Context::Background(), seconds(10));
      ASSERT_EQ(polled.Recv(bounded).value_or(0), 1);
      ASSERT_TRUE(clock.WaitForDueIn(seconds(60)));
      clock.Advance(seconds(20));
      ASSERT_TRUE(poke.TrySend(false));
      if (c.afterWake > seconds(0)) {
        ASSERT_TRUE(clock.WaitForDueIn(c.afterWake));
        EXPECT_EQ(polls.load(), 1) << "polled before the wake's delay";
        clock.Advance(c.afterWake);
      }
      ASSERT_EQ(polled.Recv(bounded).value_or(0), 2);
      const seconds toTick = seconds(40) - c.afterWake;
      ASSERT_TRUE(clock.WaitForDueIn(toTick)) << "the wake moved the tick";
      clock.Advance(toTick);
      ASSERT_EQ(polled.Recv(bounded).value_or(0), 3);
      EXPECT_TRUE(clock.WaitForDueIn(seconds(60)));
      stop();
    }();
    cancel();
    tasks.Wait();
  }
}

}  // namespace
}  // namespace brivanta::driver
