#include "platform/context.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <latch>
#include <thread>

#include "platform/timer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = WithCancel(Context::Background());
  auto [child, cancel_child] = WithCancel(parent);
  cancel_child();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  auto [child2, cancel2] = WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(child2.Done());
  ASSERT_TRUE(child2.Err().has_value());
  EXPECT_TRUE(Is(*child2.Err(), ErrCanceled));
  EXPECT_FALSE(Context::Background().Done());
}

TEST(Context, DeadlineEndsWithItsOwnError) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  EXPECT_TRUE(ctx.Wait(5s));
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  // A later cancel does not change why it ended.
  cancel();
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
}

TEST(Context, CancelCauseEndsWithTheGivenErrorOnce) {
  auto [parent, stop] = WithCancel(Context::Background());
  auto [ctx, end] = WithCancelCause(parent);
  auto [child, drop] = WithCancel(ctx);
  end(ErrDeadlineExceeded);
  end(ErrCanceled);
  ASSERT_TRUE(ctx.Done());
  EXPECT_TRUE(Is(*ctx.Err(), ErrDeadlineExceeded));
  EXPECT_TRUE(Is(*child.Err(), ErrDeadlineExceeded)) << "children end with the same error";
  EXPECT_FALSE(parent.Done());
  stop();
  drop();
}

TEST(Context, DoneFdBecomesReadable) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  pollfd p{ctx.DoneFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  std::jthread t([c = cancel] { c(); });
  EXPECT_EQ(::poll(&p, 1, 5000), 1);
}

TEST(Context, SleepReturnsEarlyOnCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  AfterFunc(10ms, cancel);
  auto r = Sleep(ctx, 60s);
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

TEST(Timer, StopPreventsTheCall) {
  // The timer task runs timers one at a time in order of their due times:
  // while an earlier timer holds it, the stopped one cannot have run, however
  // long this task is kept from reaching Stop.
  std::latch holding(1), release(1);
  AfterFunc(0ms, [&] {
    holding.count_down();
    release.wait();
  });
  holding.wait();
  std::atomic<int> n{0};
  const auto due = std::chrono::steady_clock::now() + 1ms;
  Timer t = AtFunc(due, [&] { ++n; });
  EXPECT_TRUE(t.Stop());
  EXPECT_FALSE(t.Stop());
  // Due at the same time and set later, so it runs after the stopped one would.
  auto [ctx, cancel] = WithCancel(Context::Background());
  AtFunc(due, cancel);
  release.count_down();
  ctx.Wait();
  EXPECT_EQ(n.load(), 0);
}

}  // namespace
}  // namespace platform
