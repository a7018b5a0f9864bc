#include "platform/context.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <mutex>
#include <string>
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

// True while the thread tid is asleep in the kernel (waiting on a lock or a
// condition), as /proc shows it.
bool asleep(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// A callback under way on the task that ends the context: a stop from another
// task returns only once it has returned and what it holds is gone.
TEST(Context, StopWaitsForTheCallbackUnderWay) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> gone = held;
  std::atomic<pid_t> stopper{0};
  std::atomic<bool> stopReturned{false};
  std::latch running(1);
  bool sawStopReturn = true;
  const auto id = ctx.OnDone([&, held = std::move(held)] {
    running.count_down();
    // Stays until the stop has returned or its task sleeps inside it.
    while (stopper == 0) std::this_thread::yield();
    while (!stopReturned && !asleep(stopper)) std::this_thread::yield();
    sawStopReturn = stopReturned;
  });
  std::jthread ender([c = cancel] { c(); });
  running.wait();
  bool heldAfterStop = true;
  std::jthread stopping([&] {
    stopper = static_cast<pid_t>(::gettid());
    ctx.StopCallback(id);
    heldAfterStop = !gone.expired();
    stopReturned = true;
  });
  stopping.join();
  ender.join();
  EXPECT_FALSE(sawStopReturn) << "the stop returned while the callback ran";
  EXPECT_FALSE(heldAfterStop);
}

// Stopping on the ending task never waits for itself: a callback stopping
// itself or one that already ran, and one stopping a later one, which then
// never runs.
TEST(Context, StopOnTheEndingTask) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::uint64_t self = 0, earlier = 0, later = 0;
  bool laterRan = false;
  earlier = ctx.OnDone([] {});
  self = ctx.OnDone([&] {
    ctx.StopCallback(self);
    ctx.StopCallback(earlier);
    ctx.StopCallback(later);
  });
  later = ctx.OnDone([&] { laterRan = true; });
  cancel();
  EXPECT_FALSE(laterRan);
  // Once ended, a callback runs at once and there is nothing to stop.
  bool ranAtOnce = false;
  ctx.StopCallback(ctx.OnDone([&] { ranAtOnce = true; }));
  EXPECT_TRUE(ranAtOnce);
  // A child's own callbacks run on the same task as its parent's.
  auto [parent, endParent] = WithCancel(Context::Background());
  auto [child, endChild] = WithCancel(parent);
  std::uint64_t mine = 0;
  mine = child.OnDone([&, c = child] { c.StopCallback(mine); });
  endParent();
  EXPECT_TRUE(child.Done());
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
