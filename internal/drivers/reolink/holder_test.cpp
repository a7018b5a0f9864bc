#include "internal/drivers/reolink/holder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/task.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::reolink {
namespace {

using namespace std::chrono_literals;

// A connection that knows its number; the test's records of what the holder
// did with connections.
struct heldConn {
  int id = 0;
};

const platform::Error ErrGone("connection gone");
const platform::Error ErrRefusedHere("refused");

struct world {
  std::mutex mu;
  std::condition_variable cv;
  int dials = 0;
  std::vector<int> ended;
  int checks = 0;
  bool checkFails = false;

  holder<heldConn> make(platform::Clock& clock) {
    return holder<heldConn>(
        [this](const platform::Context&) -> platform::Result<std::unique_ptr<heldConn>> {
          std::lock_guard lk(mu);
          return std::make_unique<heldConn>(heldConn{++dials});
        },
        [this](heldConn&) -> platform::Result<void> {
          std::lock_guard lk(mu);
          ++checks;
          cv.notify_all();
          if (checkFails) return platform::Fail(ErrGone);
          return {};
        },
        [this](std::unique_ptr<heldConn> c) {
          std::lock_guard lk(mu);
          ended.push_back(c->id);
          cv.notify_all();
        },
        4s, 60s, clock);
  }
  bool waitEnded(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return ended.size() >= n; });
  }
  bool waitChecks(int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return checks >= n; });
  }
  std::vector<int> endedNow() {
    std::lock_guard lk(mu);
    return ended;
  }
};

bool brokenUnlessRefused(const platform::Error& e) { return !platform::Is(e, ErrRefusedHere); }

// One tick of the keeper: it has armed its sleep, time moves 4 s.
void tick(platform::testing::FakeClock& clock) {
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(4s);
}

TEST(ReolinkHolder, AConnectionWithNoTaskToWatchItIsNotHeld) {
  platform::testing::FakeClock clock;
  world w;
  auto h = w.make(clock);
  auto use = [](heldConn&) -> platform::Result<void> { return {}; };
  platform::testing::FailTaskStarts(1, "reolink held connection");
  ASSERT_TRUE(h.do_(platform::Context::Background(), Keep::kYes, brokenUnlessRefused, use));
  platform::testing::FailTaskStarts(0);
  EXPECT_EQ(w.endedNow(), std::vector<int>{1}) << "the work is done and its connection ended";
  ASSERT_TRUE(h.do_(platform::Context::Background(), Keep::kYes, brokenUnlessRefused, use));
  EXPECT_EQ(w.dials, 2);
}

TEST(ReolinkHolder, KeptConnectionIsCheckedAndEndsAfterAMinuteUnused) {
  platform::testing::FakeClock clock;
  world w;
  auto h = w.make(clock);
  std::vector<int> used;
  auto use = [&](heldConn& c) -> platform::Result<void> {
    used.push_back(c.id);
    return {};
  };
  ASSERT_TRUE(h.do_(platform::Context::Background(), Keep::kYes, brokenUnlessRefused, use));
  ASSERT_TRUE(h.do_(platform::Context::Background(), Keep::kYes, brokenUnlessRefused, use));
  EXPECT_EQ(used, (std::vector<int>{1, 1}));
  // Ticks at 4 … 56 s check the connection; the one at 60 s ends it.
  for (int i = 1; i <= 14; ++i) {
    tick(clock);
    ASSERT_TRUE(w.waitChecks(i));
  }
  EXPECT_TRUE(w.endedNow().empty());
  tick(clock);
  ASSERT_TRUE(w.waitEnded(1));
  EXPECT_EQ(w.checks, 14);
  EXPECT_EQ(w.endedNow(), std::vector<int>{1});
  // The next action dials anew.
  ASSERT_TRUE(h.do_(platform::Context::Background(), Keep::kYes, brokenUnlessRefused, use));
  EXPECT_EQ(used.back(), 2);
}

TEST(ReolinkHolder, FailedCheckEndsTheConnection) {
  platform::testing::FakeClock clock;
  world w;
  auto h = w.make(clock);
  ASSERT_TRUE(h.do_(platform::Context::Background(), Keep::kYes, brokenUnlessRefused,
                    [](heldConn&) -> platform::Result<void> { return {}; }));
  w.checkFails = true;
  tick(clock);
  ASSERT_TRUE(w.waitEnded(1));
  EXPECT_EQ(w.checks, 1);
}

// An action on a broken held connection is tried once more on a fresh one;
// an error that is not "broken" keeps the held connection; Keep::kNo ends
// what it dials and does not count as use of what is held.
TEST(ReolinkHolder, BrokenConnectionsAreReplaced) {
  platform::testing::FakeClock clock;
  world w;
  auto h = w.make(clock);
  const auto bg = platform::Context::Background();
  auto ok = [](heldConn&) -> platform::Result<void> { return {}; };

  ASSERT_TRUE(h.do_(bg, Keep::kNo, brokenUnlessRefused, ok));
  EXPECT_EQ(w.endedNow(), std::vector<int>{1}) << "not kept";

  ASSERT_TRUE(h.do_(bg, Keep::kYes, brokenUnlessRefused, ok));  // holds 2
  auto refused = h.do_(bg, Keep::kYes, brokenUnlessRefused,
                       [](heldConn&) -> platform::Result<void> { return platform::Fail(ErrRefusedHere); });
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::Is(refused.error(), ErrRefusedHere));
  EXPECT_EQ(w.endedNow(), std::vector<int>{1}) << "a refusal keeps the held connection";

  std::vector<int> tried;
  auto r = h.do_(bg, Keep::kYes, brokenUnlessRefused, [&](heldConn& c) -> platform::Result<void> {
    tried.push_back(c.id);
    if (c.id == 2) return platform::Fail(ErrGone);
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(tried, (std::vector<int>{2, 3}));
  EXPECT_EQ(w.endedNow(), (std::vector<int>{1, 2}));

  // A fresh connection that fails broken is ended, not kept.
  auto bad = h.do_(bg, Keep::kYes, brokenUnlessRefused,
                   [](heldConn&) -> platform::Result<void> { return platform::Fail(ErrGone); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(w.endedNow(), (std::vector<int>{1, 2, 3, 4}));
  h.close();
  EXPECT_EQ(w.endedNow(), (std::vector<int>{1, 2, 3, 4}));
}

// A check that finds an action running is skipped; the action is not held
// up by the keeper.
TEST(ReolinkHolder, BusyHolderSkipsTheCheck) {
  platform::testing::FakeClock clock;
  world w;
  auto h = w.make(clock);
  const auto bg = platform::Context::Background();
  ASSERT_TRUE(h.do_(bg, Keep::kYes, brokenUnlessRefused, [](heldConn&) -> platform::Result<void> { return {}; }));
  std::mutex gate;
  std::condition_variable cv;
  bool inside = false, release = false;
  platform::TaskGroup tasks;
  (void)tasks.Go("slow action", [&] {
    (void)h.do_(bg, Keep::kYes, brokenUnlessRefused, [&](heldConn&) -> platform::Result<void> {
      std::unique_lock lk(gate);
      inside = true;
      cv.notify_all();
      cv.wait(lk, [&] { return release; });
      return {};
    });
  });
  {
    std::unique_lock lk(gate);
    cv.wait(lk, [&] { return inside; });
  }
  tick(clock);
  // The keeper tried, found the lock taken and sleeps again.
  ASSERT_TRUE(clock.WaitForTimers(1));
  {
    std::lock_guard lk(gate);
    release = true;
    cv.notify_all();
  }
  tasks.Wait();
  EXPECT_EQ(w.checks, 0);
  tick(clock);
  ASSERT_TRUE(w.waitChecks(1));
}

}  // namespace
}  // namespace brivanta::drivers::reolink
