#include "platform/testing/fake_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/task_group.h"

namespace platform::testing {
namespace {

using namespace std::chrono_literals;

// Timers run in due order at their own time, timers they start run within the
// same Advance when due, and a dropped or stopped handle keeps its timer from
// running.
TEST(FakeClock, AdvanceRunsDueTimersInOrder) {
  FakeClock clock;
  const auto t0 = clock.Now();
  const auto w0 = clock.Wall();
  std::vector<std::string> seen;
  Clock::Timer inner;
  auto b = clock.AfterFunc(2s, [&] {
    seen.push_back("b@" + std::to_string((clock.Now() - t0) / 1s));
    inner = clock.AfterFunc(1s, [&] { seen.push_back("c@" + std::to_string((clock.Now() - t0) / 1s)); });
  });
  auto a = clock.AfterFunc(1s, [&] { seen.push_back("a@" + std::to_string((clock.Now() - t0) / 1s)); });
  { auto dropped = clock.AfterFunc(1500ms, [&] { seen.push_back("dropped"); }); }
  auto stopped = clock.AfterFunc(1s, [&] { seen.push_back("stopped"); });
  EXPECT_TRUE(stopped.Stop());
  EXPECT_FALSE(stopped.Stop());
  EXPECT_TRUE(clock.DueIn(2s));
  EXPECT_EQ(clock.NextIn(), 1s);

  clock.Advance(3s);
  EXPECT_EQ(seen, (std::vector<std::string>{"a@1", "b@2", "c@3"}));
  EXPECT_EQ(clock.Now() - t0, 3s);
  EXPECT_EQ(clock.Wall() - w0, 3s);
  EXPECT_EQ(clock.Pending(), 0u);
  EXPECT_FALSE(a.Stop()) << "a fired timer still counted as pending";
}

// Code under test may move the clock itself (a fake peer that takes a minute)
// while a test's Advance is still running timers: time only goes forward.
TEST(FakeClock, AnAdvanceInsideAnotherNeverTakesTimeBack) {
  FakeClock clock;
  const auto t0 = clock.Now();
  const auto w0 = clock.Wall();
  auto t = clock.AfterFunc(10s, [&] { clock.Advance(100s); });
  clock.Advance(20s);
  EXPECT_EQ(clock.Now() - t0, 110s);
  EXPECT_EQ(clock.Wall() - w0, 110s);
}

// A task sleeping on the clock wakes when time is moved past its end, and at
// once when its context ends; with auto-advance a sleep just moves time.
TEST(FakeClock, SleepFollowsTheClockAndTheContext) {
  FakeClock clock;
  auto [ctx, cancel] = WithCancel(Context::Background());
  Result<void> slept = Fail("not yet");
  Result<void> cut = Fail("not yet");
  {
    TaskGroup g;
    ASSERT_TRUE(g.Go("sleeper", [&] { slept = clock.Sleep(Context::Background(), 5s); }));
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(4s);
    EXPECT_EQ(clock.Pending(), 1u);
    clock.Advance(1s);
    g.Wait();
    // An absolute wake-up holds even when time moved on before the sleeper
    // armed its timer.
    const auto until = clock.Now() + 2s;
    clock.Advance(1s);
    Result<void> woke = Fail("not yet");
    ASSERT_TRUE(g.Go("until", [&] { woke = clock.SleepUntil(Context::Background(), until); }));
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_TRUE(clock.DueIn(1s));
    clock.Advance(1s);
    g.Wait();
    EXPECT_TRUE(woke.has_value());
    ASSERT_TRUE(g.Go("canceled", [&, c = ctx] { cut = clock.Sleep(c, 1h); }));
    ASSERT_TRUE(clock.WaitForTimers(1));
    cancel();
  }
  EXPECT_TRUE(slept.has_value());
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(Is(cut.error(), ErrCanceled));
  EXPECT_EQ(clock.Pending(), 0u) << "an ended sleep left its timer behind";

  const auto t0 = clock.Now();
  clock.SetAutoAdvance(true);
  ASSERT_TRUE(clock.Sleep(Context::Background(), 90s).has_value());
  EXPECT_EQ(clock.Now() - t0, 90s);
  EXPECT_FALSE(clock.Sleep(ctx, 1s).has_value()) << "an ended context must end a sleep";
}

}  // namespace
}  // namespace platform::testing
