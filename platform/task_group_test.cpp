#include "platform/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/chan.h"
#include "platform/task.h"

namespace platform {
namespace {

// Wait returns only once each task's captures are gone, and a closed group
// starts nothing more while the tasks it has run on.
TEST(TaskGroup, WaitsForCapturesAndRefusesAfterClose) {
  auto release = std::make_shared<Chan<bool>>(0);
  auto held = std::make_shared<int>(7);
  std::atomic<int> ran{0};
  TaskGroup g;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(g.Go("held", [held, release, &ran] {
      (void)release->Recv(Context::Background());
      ++ran;
    }));
  }
  g.Close();
  EXPECT_FALSE(g.Go("late", [&ran] { ran += 100; }));
  release->Close();
  g.Wait();
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(held.use_count(), 1) << "a finished task still held its captures";
}

// Cancel closes the group and wakes each running task through its hook; a
// task that has returned no longer has its hook called.
TEST(TaskGroup, CancelCallsTheHooksOfRunningTasks) {
  auto wake = std::make_shared<Chan<bool>>(0);
  std::atomic<int> hooks{0};
  TaskGroup g;
  ASSERT_TRUE(g.Go("quick", [] {}, [&hooks] { hooks += 100; }));
  g.Wait();
  ASSERT_TRUE(g.Go(
      "blocked", [wake] { (void)wake->Recv(Context::Background()); },
      [wake, &hooks] {
        ++hooks;
        wake->Close();
      }));
  EXPECT_EQ(g.Running(), 1u);
  g.Cancel();
  EXPECT_FALSE(g.Go("late", [] {}));
  g.Wait();
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(g.Running(), 0u);
}

// A task the system gives no thread for is refused and counted out: nothing
// is left running, its captures and hook are dropped (the hook never called),
// Wait returns, and the group starts the next task as before.
TEST(TaskGroup, TaskThatCannotStartIsCountedOut) {
  auto held = std::make_shared<int>(7);
  std::atomic<int> ran{0}, hooks{0};
  TaskGroup g;
  testing::FailTaskStarts(2, "refused");
  EXPECT_FALSE(g.Go("refused 1", [held, &ran] { ++ran; }, [held, &hooks] { ++hooks; }));
  EXPECT_TRUE(g.Go("other", [&ran] { ran += 10; }));  // another name starts
  EXPECT_FALSE(g.Go("refused 2", [held, &ran] { ++ran; }));
  EXPECT_EQ(held.use_count(), 1) << "a refused task kept its captures";
  g.Wait();
  EXPECT_EQ(g.Running(), 0u);
  EXPECT_EQ(ran, 10);
  EXPECT_TRUE(g.Go("refused 3", [&ran] { ++ran; }));  // the two failures were used up
  g.Cancel();
  g.Wait();
  EXPECT_EQ(ran, 11);
  EXPECT_EQ(hooks, 0);

  // The primitive beneath does not throw either: its thread is not joinable
  // and the function never runs.
  testing::FailTaskStarts(1);
  std::jthread t = Go("bare", [&ran] { ran += 100; });
  EXPECT_FALSE(t.joinable());
  std::function<void()> fn = [held] {};
  testing::FailTaskStarts(1);
  auto r = TryGo("try", fn);
  ASSERT_FALSE(r);
  EXPECT_EQ(held.use_count(), 2) << "TryGo must leave the function with its caller";
  EXPECT_EQ(ran, 11);
}

}  // namespace
}  // namespace platform
