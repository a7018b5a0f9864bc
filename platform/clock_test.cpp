#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/chan.h"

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

}  // namespace
}  // namespace platform
