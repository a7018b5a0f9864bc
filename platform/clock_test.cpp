#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/chan.h"
#include "platform/testing/fake_clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// The system clock's timers run once when due and never after their handle
// is stopped or dropped; its sleep ends early with its context.
TEST(SystemClock, TimersAndSleep) {
  Clock& clock = SystemClock();
  Chan<int> fired(4);
  std::atomic<int> late{0};
  bool stopped = false;
  {
    // On a busy machine it may fire before the stop: only a timer stopped
    // while still pending is promised never to run.
    auto dropped = clock.AfterFunc(1ms, [&] { ++late; });
    stopped = dropped.Stop();
  }
  { auto dropped = clock.AfterFunc(1h, [&] { ++late; }); }
  auto t = clock.AfterFunc(1ms, [&] { (void)fired.Send(Context::Background(), 1); });
  auto got = fired.Recv(Context::Background());
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(t.Stop()) << "a fired timer still counted as pending";
  EXPECT_EQ(late, stopped ? 0 : 1);

  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto slept = clock.Sleep(ctx, 1h);
  ASSERT_FALSE(slept.has_value());
  EXPECT_TRUE(Is(slept.error(), ErrCanceled));
  EXPECT_TRUE(clock.Sleep(Context::Background(), 1ms).has_value());
}

// A limit on a clock ends its context as a deadline does, and only the
// limit's end reads so.
TEST(WithLimit, EndsAsDeadlineExceededOnItsClock) {
  testing::FakeClock clock;
  {
    auto [ctx, cancel, limit] = WithLimit(clock, Context::Background(), 30s);
    EXPECT_FALSE(ctx.Deadline()) << "a fake clock's time is no steady_clock deadline";
    clock.Advance(30s - 1ns);
    EXPECT_FALSE(ctx.Done());
    clock.Advance(1ns);
    ASSERT_TRUE(ctx.Done());
    EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
    cancel();
    EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded)) << "the first end stays";
  }
  {
    auto [ctx, cancel, limit] = WithLimit(clock, Context::Background(), 30s);
    cancel();
    clock.Advance(30s);
    EXPECT_TRUE(Is(*ctx.Err(), ErrCanceled));
  }
  {
    auto [parent, stop] = WithCancel(Context::Background());
    auto [ctx, cancel, limit] = WithLimit(clock, parent, 30s);
    stop();
    EXPECT_TRUE(Is(*ctx.Err(), ErrCanceled));
  }
  {
    auto [ctx, cancel, limit] = WithLimit(clock, Context::Background(), 30s);
    limit.Stop();
    clock.Advance(1h);
    EXPECT_FALSE(ctx.Done()) << "a dropped timer lifts the limit";
    cancel();
  }
  // On the system clock the limit is a deadline that requests see.
  auto [ctx, cancel, limit] = WithLimit(SystemClock(), Context::Background(), 1ms);
  ASSERT_TRUE(ctx.Deadline());
  ctx.Wait();
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  cancel();
}

}  // namespace
}  // namespace platform
