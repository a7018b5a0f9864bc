/*
 * Plays timers through on the test bench, whose clock moves only when told to. A test starts timer
 * 1 by its switch on endpoint 102 or by StartTimer, moves time on with Tick, then checks the log
 * lines, the saved states and the presses of the button on endpoint 103. Clear drops what was
 * recorded so far, so a test calls it between steps to count only what the next step causes.
 */
#include <gtest/gtest.h>

#include "internal/helper/helper.h"
#include "internal/helper/testdata/bench.h"

namespace brivanta::helper {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct TimerBench : Bench {
  // With seconds 0 the timer is left without a duration, for the tests of refusals. Setup throws
  // because the fatal ASSERT macros can't be used in a constructor, and the last Clear keeps the
  // save made by SetDuration out of each test's counts. The bench has two timers, so 3 is the
  // first unknown number.
  explicit TimerBench(std::int64_t seconds, std::function<void(Config&)> edit = nullptr) : Bench({.Timers = 2}, edit) {
    Add();
    if (seconds > 0 && !timers().SetDuration(1, seconds)) throw std::runtime_error("SetDuration");
    Clear();
  }
};

TEST(HelperTimers, RunsOutAndPressesDone) {
  TimerBench b(60);
  EXPECT_EQ(b.Invoke(102, kOnOff, 0x01), "SUCCESS");
  EXPECT_THAT(b.lines, ElementsAre("timer 1: waiting 60 s"));
  EXPECT_EQ(b.h->State().Timers[1].Deadline, At("2026-06-01T12:01:00Z"));
  EXPECT_EQ(b.Read(102, kSettings, 0x0005), "04 3c");  // remaining 60
  b.Clear();

  b.Tick(59s);
  EXPECT_THAT(b.lines, IsEmpty());
  EXPECT_THAT(b.saves, IsEmpty());
  // 59 s and 1 s make exactly 60 s, so a deadline equal to now already counts as passed. The tick
  // at 59 s saved nothing: a running countdown isn't written to the state.
  b.Tick(1s);
  EXPECT_THAT(b.lines, ElementsAre("timer 1: done"));
  EXPECT_FALSE(b.On(102));
  // InitialPress then ShortRelease, once.
  EXPECT_THAT(b.Events(), ElementsAre("103/0x3b ev 0x1", "103/0x3b ev 0x3"));
  // The whole end goes into one save: the deadline cleared, the end time set and the stop flag
  // left false. It is an ASSERT because the next line indexes the list.
  ASSERT_EQ(b.saves.size(), 1u);
  const Timer& t = b.saves[0].Timers[1];
  EXPECT_FALSE(t.Deadline);
  EXPECT_EQ(t.Ended, At("2026-06-01T12:01:00Z"));
  EXPECT_FALSE(t.Stopped);
  EXPECT_EQ(b.Read(102, kSettings, 0x0005), "04 00");

  b.Clear();
  b.Tick(1s);
  EXPECT_THAT(b.Events(), IsEmpty());
}

TEST(HelperTimers, RandomPartIsDrawnForEachWait) {
  TimerBench b(60);
  ASSERT_TRUE(b.timers().SetRandom(1, 30));
  ASSERT_TRUE(b.timers().SetRepeat(1, true));
  // The draws are used in order, one per wait: 60 + 30 = 90 s, 60 + 0 = 60 s and 60 + 17 = 77 s.
  b.draws = {30, 0, 17};
  ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  EXPECT_EQ(b.timers().Remaining(1, b.Now()), 90);
  b.Tick(90s);
  EXPECT_EQ(b.timers().Remaining(1, b.Now()), 60);
  b.Tick(60s);
  EXPECT_EQ(b.timers().Remaining(1, b.Now()), 77);
  EXPECT_THAT(b.asked, ElementsAre(31, 31, 31));  // 0 to 30 inclusive
  EXPECT_THAT(b.lines, ElementsAre("timer 1: waiting 90 s", "timer 1: done, again in 60 s", "timer 1: done, again in 77 s"));
  EXPECT_TRUE(b.On(102));  // a repeating timer's switch stays on
}

TEST(HelperTimers, SecondStartKeepsTheDeadline) {
  TimerBench b(60);
  ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  b.Advance(20s);
  // Both ways of starting are tried while a wait runs. Each succeeds without a new log line, and
  // 60 - 20 = 40 s remain, so neither moved the deadline.
  EXPECT_EQ(b.Invoke(102, kOnOff, 0x01), "SUCCESS");
  ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  EXPECT_THAT(b.lines, ElementsAre("timer 1: waiting 60 s"));
  EXPECT_EQ(b.timers().Remaining(1, b.Now()), 40);
}

TEST(HelperTimers, OffStopsWithoutPress) {
  TimerBench b(60);
  ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  b.Advance(5s);
  EXPECT_EQ(b.Invoke(102, kOnOff, 0x00), "SUCCESS");
  EXPECT_THAT(b.lines, ElementsAre("timer 1: waiting 60 s", "timer 1: stopped"));
  const Timer t = b.h->State().Timers[1];
  EXPECT_FALSE(t.Deadline);
  EXPECT_TRUE(t.Stopped);
  EXPECT_EQ(t.Ended, b.Now());
  // Two minutes go well past the old 60 s deadline, so a wait that was only hidden and not ended
  // would press here.
  b.Tick(2min);
  EXPECT_THAT(b.Events(), IsEmpty());

  auto r = b.timers().Cancel(1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "timer 1 isn't running");
  ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  EXPECT_TRUE(b.timers().Cancel(1));
  EXPECT_FALSE(b.On(102));
}

// A repeating timer whose deadline passed while the program was stopped
// presses once and starts its next wait from the tick.
TEST(HelperTimers, RepeatAfterDowntimeDoesNotCatchUp) {
  // The stored deadline lies an hour back, room for 360 waits of 10 s, yet one press is expected.
  // The end is recorded as the stored deadline, while the new wait counts from the tick.
  State st;
  st.Timers[1].Seconds = 10;
  st.Timers[1].Repeat = true;
  st.Timers[1].Deadline = At("2026-06-01T11:00:00Z");
  Bench b({.Timers = 1}, [&](Config& c) { c.State = st; });
  b.Add();
  b.Tick(500ms);
  EXPECT_THAT(b.Events(), ElementsAre("103/0x3b ev 0x1", "103/0x3b ev 0x3"));
  EXPECT_THAT(b.lines, ElementsAre("timer 1: done, again in 10 s"));
  const Timer t = b.h->State().Timers[1];
  EXPECT_EQ(t.Deadline, b.Now() + 10s);
  EXPECT_EQ(t.Started, b.Now());
  EXPECT_EQ(t.Ended, At("2026-06-01T11:00:00Z"));
}

TEST(HelperTimers, Remaining) {
  TimerBench b(60);
  EXPECT_EQ(b.timers().Remaining(1, b.Now()), 0);
  ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  // The time is passed in, so the bench's clock stays put. 60 s less 58.8 s leaves 1.2 s, rounded
  // up to 2; past the deadline, and for the unknown timer 9, the answer is 0 and not an error.
  EXPECT_EQ(b.timers().Remaining(1, b.Now() + 58s + 800ms), 2);  // 1.2 s left
  EXPECT_EQ(b.timers().Remaining(1, b.Now() + 61s), 0);
  EXPECT_EQ(b.timers().Remaining(9, b.Now()), 0);
}

TEST(HelperTimers, SetterRefusals) {
  TimerBench b(0);
  struct Case {
    const char* name;
    std::function<platform::Result<void>(TimerKind&)> call;
    const char* want;
  };
  const Case cases[] = {
      {"duration 0", [](TimerKind& t) { return t.SetDuration(1, 0); }, "duration 0 s is out of range 1 to 604800"},
      {"duration 604801", [](TimerKind& t) { return t.SetDuration(1, 604801); },
       "duration 604801 s is out of range 1 to 604800"},
      {"duration of timer 3", [](TimerKind& t) { return t.SetDuration(3, 10); }, "no timer 3"},
      {"random -1", [](TimerKind& t) { return t.SetRandom(1, -1); }, "random -1 s is out of range 0 to 604800"},
      {"repeat of timer 0", [](TimerKind& t) { return t.SetRepeat(0, true); }, "no timer 0"},
      {"65-byte label", [](TimerKind& t) { return t.SetLabel(1, std::string(65, 'x')); }, "label is over 64 bytes"},
      {"start without duration", [&b](TimerKind& t) { return t.StartTimer(1, b.Now()); }, "timer has no duration"},
      {"cancel of timer 3", [](TimerKind& t) { return t.Cancel(3); }, "no timer 3"},
  };
  // The cases share one bench, so a refused call must leave nothing behind for the next one. The
  // check for no saves after the loop covers them all together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call(b.timers());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_THAT(b.saves, IsEmpty());
  EXPECT_TRUE(b.timers().SetRandom(1, 604800));
  EXPECT_TRUE(b.timers().SetLabel(1, std::string(64, 'x')));
  // Unchanged values are not saved again; the duration always is.
  b.Clear();
  ASSERT_TRUE(b.timers().SetRandom(1, 604800));
  ASSERT_TRUE(b.timers().SetLabel(1, std::string(64, 'x')));
  EXPECT_THAT(b.saves, IsEmpty());
  ASSERT_TRUE(b.timers().SetDuration(1, 5));
  ASSERT_TRUE(b.timers().SetDuration(1, 5));
  EXPECT_EQ(b.saves.size(), 2u);
}

TEST(HelperTimers, OnWithoutDurationTurnsBackOff) {
  TimerBench b(0);
  // The command itself succeeds; the refusal shows afterwards, as a log line and the switch going
  // back off.
  EXPECT_EQ(b.Invoke(102, kOnOff, 0x01), "SUCCESS");
  EXPECT_THAT(b.lines, ElementsAre("timer 1: timer has no duration"));
  EXPECT_FALSE(b.On(102));
  EXPECT_FALSE(b.h->State().Timers[1].Deadline);
}

// A controller that starts the timer again while its end is being shown
// keeps it running. The start comes from a registry watcher, on the task
// that turned the switch off, so it also shows the helper holds no lock
// while it changes a cluster.
TEST(HelperTimers, RestartDuringTheEnd) {
  TimerBench b(10);
  ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  bool once = false;
  b.onChange = [&](const dm::Change& c) {
    // Only the first change of the timer's own switch to off gets past these checks. The flag is
    // set before the restart because StartTimer turns the switch on, which can lead back into this
    // watcher.
    if (c.Event || c.Path.Endpoint != 102 || c.Path.Cluster != kOnOff || once) return;
    if (b.On(102)) return;
    once = true;
    ASSERT_TRUE(b.timers().StartTimer(1, b.Now()));
  };
  b.Tick(10s);
  EXPECT_TRUE(once);
  EXPECT_TRUE(b.On(102));
  // The full 10 s show that the rest of the old end neither cleared the new deadline nor turned
  // the switch off again.
  EXPECT_EQ(b.timers().Remaining(1, b.Now()), 10);
  EXPECT_THAT(b.Events(), ElementsAre("103/0x3b ev 0x1", "103/0x3b ev 0x3"));
  EXPECT_THAT(b.lines, ElementsAre("timer 1: waiting 10 s", "timer 1: done", "timer 1: waiting 10 s"));
}

}  // namespace
}  // namespace brivanta::helper
