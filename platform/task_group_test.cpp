#include "platform/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/chan.h"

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

}  // namespace
}  // namespace platform
