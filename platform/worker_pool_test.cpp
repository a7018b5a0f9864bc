#include "platform/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/chan.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

std::size_t Threads() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Tasks run by this thread before the current one: 0 on a fresh thread.
thread_local int served = 0;

// Runs n tasks at once (each waits until all have started, so each has a
// thread of its own) and gives how many of them ran on a thread that had
// served a task before.
int Burst(WorkerPool& pool, int n) {
  std::latch started(n);
  auto release = std::make_shared<Chan<bool>>(0);
  std::atomic<int> reused{0};
  for (int i = 0; i < n; ++i) {
    EXPECT_TRUE(pool.Go("pooled", [&started, &reused, release] {
      if (served++ > 0) ++reused;
      started.count_down();
      (void)release->Recv(Context::Background());
    }));
  }
  started.wait();
  release->Close();
  pool.TEST_WaitNoTask();
  return reused;
}

// After a burst, as many workers as max_idle allows wait for the next tasks
// and serve them; the rest have gone. Wait ends the waiting ones too.
TEST(WorkerPool, KeepsAtMostMaxIdleWorkersAndReusesThem) {
  struct Case {
    const char* name;
    std::size_t max_idle;
    int burst;
  };
  const Case cases[] = {
      {"none kept", 0, 3},
      {"burst deeper than the bound", 2, 5},
      {"burst within the bound", 4, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeClock clock;
    const std::size_t before = Threads();
    WorkerPool pool({.max_idle = c.max_idle, .idle_for = 10s, .clock = &clock});
    const auto kept = std::min<std::size_t>(c.max_idle, static_cast<std::size_t>(c.burst));
    EXPECT_EQ(Burst(pool, c.burst), 0);
    EXPECT_EQ(pool.Idle(), kept);
    EXPECT_EQ(pool.Running(), 0u);
    EXPECT_EQ(Burst(pool, c.burst), static_cast<int>(kept)) << "tasks on a worker kept from the first burst";
    EXPECT_EQ(pool.Idle(), kept);
    pool.Wait();
    EXPECT_EQ(pool.Idle(), 0u);
    EXPECT_EQ(Threads(), before) << "Wait left a worker's thread";
    EXPECT_EQ(Burst(pool, 1), 0) << "a waited pool starts fresh threads";
  }
}

// A worker goes once it has waited idle_for; one that served a task
// meanwhile waits afresh from that task's end.
TEST(WorkerPool, WorkersGoAfterWaitingIdleFor) {
  testing::FakeClock clock;
  const std::size_t before = Threads();
  WorkerPool pool({.max_idle = 4, .idle_for = 10s, .clock = &clock});
  Burst(pool, 2);
  ASSERT_EQ(pool.Idle(), 2u);
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(9s);
  EXPECT_EQ(pool.Idle(), 2u);
  EXPECT_EQ(Burst(pool, 1), 1);  // the worker that waited least, from now on
  clock.Advance(1s);
  EXPECT_EQ(pool.Idle(), 1u) << "the worker idle for 10 s";
  clock.Advance(8s);
  EXPECT_EQ(pool.Idle(), 1u);
  clock.Advance(1s);
  EXPECT_EQ(pool.Idle(), 0u);
  EXPECT_EQ(clock.Pending(), 0u) << "no timer while no worker waits";
  EXPECT_EQ(Burst(pool, 1), 0) << "a new thread after the last worker went";
  EXPECT_EQ(pool.Idle(), 1u);
  pool.Wait();
  EXPECT_EQ(Threads(), before);
}

// Tasks given from many tasks at once, some from inside the pool's own, on
// a pool small enough that workers keep coming and going: every task
// accepted runs exactly once, and none refused (after Close) runs at all or
// keeps its captures.
TEST(WorkerPool, EveryAcceptedTaskRunsExactlyOnce) {
  constexpr int kProducers = 6;
  constexpr int kEach = 300;
  testing::FakeClock clock;
  auto held = std::make_shared<int>(0);
  std::vector<std::atomic<int>> runs(2 * kProducers * kEach);
  std::vector<std::atomic<bool>> accepted(runs.size());
  WorkerPool pool({.max_idle = 2, .idle_for = 10s, .clock = &clock});
  std::latch halfway(kProducers);
  std::latch closed(1);
  std::vector<std::jthread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(Go("producer", [&, p] {
      for (int i = 0; i < kEach; ++i) {
        const std::size_t id = 2 * static_cast<std::size_t>(p * kEach + i);
        // Every other task also gives one from inside the pool.
        const bool nested = i % 2 == 0;
        accepted[id] = pool.Go("pooled", [&, id, nested, held] {
          ++runs[id];
          if (nested) accepted[id + 1] = pool.Go("nested", [&runs, id, held] { ++runs[id + 1]; });
        });
        if (i == kEach / 2) {
          halfway.count_down();
          closed.wait();
        }
      }
    }));
  }
  // Closed while the producers are mid-way (and tasks still give theirs),
  // so the rest of the producers' tasks are refused.
  halfway.wait();
  pool.Close();
  closed.count_down();
  producers.clear();
  pool.Wait();
  int ran = 0, refused = 0;
  for (std::size_t id = 0; id < runs.size(); ++id) {
    EXPECT_EQ(runs[id].load(), accepted[id] ? 1 : 0) << "task " << id;
    (accepted[id] ? ran : refused) += 1;
  }
  EXPECT_GT(ran, kProducers * kEach / 2);
  EXPECT_GE(refused, kProducers * (kEach / 2 - 1));
  EXPECT_EQ(held.use_count(), 1) << "a task's captures outlived it";
  EXPECT_EQ(pool.Idle(), 0u);
}

// Cancel reaches the tasks running, not the workers waiting (which go), and
// refuses what comes after.
TEST(WorkerPool, CancelCallsTheHooksOfRunningTasksOnly) {
  testing::FakeClock clock;
  std::atomic<int> hooks{0};
  WorkerPool pool({.max_idle = 4, .idle_for = 10s, .clock = &clock});
  ASSERT_TRUE(pool.Go("quick", [] {}, [&hooks] { hooks += 100; }));
  pool.TEST_WaitNoTask();
  ASSERT_EQ(pool.Idle(), 1u);
  auto wake = std::make_shared<Chan<bool>>(0);
  std::latch started(1);
  ASSERT_TRUE(pool.Go(
      "blocked",
      [wake, &started] {
        started.count_down();
        (void)wake->Recv(Context::Background());
      },
      [wake, &hooks] {
        ++hooks;
        wake->Close();
      }));
  started.wait();
  EXPECT_EQ(pool.Running(), 1u);
  EXPECT_EQ(pool.Idle(), 0u) << "the waiting worker took the task";
  pool.Cancel();
  EXPECT_FALSE(pool.Go("late", [] {}));
  pool.Wait();
  EXPECT_EQ(hooks, 1);
  EXPECT_EQ(pool.Running(), 0u);
  EXPECT_EQ(pool.Idle(), 0u);
}

// A waiting worker serves a task even while the system gives no thread; a
// task that needs a new thread then is refused and counted out. A task that
// throws leaves its worker serving.
TEST(WorkerPool, NoThreadToStartAndATaskThatThrows) {
  testing::FakeClock clock;
  auto held = std::make_shared<int>(7);
  WorkerPool pool({.max_idle = 4, .idle_for = 10s, .clock = &clock});
  ASSERT_TRUE(pool.Go("pooled", [] { throw std::runtime_error("boom"); }));
  pool.TEST_WaitNoTask();
  ASSERT_EQ(pool.Idle(), 1u);
  testing::FailTaskStarts(2, "pooled");
  auto release = std::make_shared<Chan<bool>>(0);
  std::latch started(1);
  EXPECT_TRUE(pool.Go("pooled", [release, &started] {
    started.count_down();
    (void)release->Recv(Context::Background());
  }));
  started.wait();
  std::atomic<int> ran{0}, hooks{0};
  EXPECT_FALSE(pool.Go("pooled", [held, &ran] { ++ran; }, [held, &hooks] { ++hooks; }));
  EXPECT_EQ(held.use_count(), 1) << "a refused task kept its captures";
  EXPECT_EQ(pool.Running(), 1u);
  testing::FailTaskStarts(0);
  release->Close();
  pool.Wait();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(hooks, 0);
}

}  // namespace
}  // namespace platform
