/*
 * Runs a Camera's picture cache against a scripted source, a fake clock and captured log lines. A
 * test queues answers in the source, asks for pictures through the camera, moves the clock, then
 * compares the bytes, the number of requests that reached the source and the log text. Fetches run
 * on a task of their own, so a test must wait for a call to arrive or for the fetch to end before
 * it checks what the fetch changed. Cached pictures and retry waits age by the fake clock, while
 * waiting for another task uses real time.
 */
#include "internal/hapcam/snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/hapcam/camera.h"
#include "pellow/hap/status.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/log_lines.h"

namespace brivanta::hapcam {
namespace {

using namespace std::chrono_literals;
using Jpeg = std::vector<std::uint8_t>;

// One scripted answer of the fake camera.
struct scriptedShot {
  // Empty bytes without err are a valid entry: the camera then reports success with nothing in it.
  Jpeg jpeg;
  platform::Clock::WallTime taken{};
  // When set, the request fails with this text, and jpeg and taken are not looked at.
  std::optional<std::string> err;
};
// Without a time, taken stays at the epoch, which TimedPicture defines as unknown.
scriptedShot goodShot(Jpeg jpeg, platform::Clock::WallTime taken = {}) { return scriptedShot{std::move(jpeg), taken, std::nullopt}; }
scriptedShot failedShot(std::string err) { return scriptedShot{{}, {}, std::move(err)}; }

// A camera whose pictures come from a script, one answer per request, and
// that can be held inside a request until the test lets it go.
class scriptedCamera : public Source {
 public:
  void push(scriptedShot s) {
    std::lock_guard lk(mu_);
    script_.push_back(std::move(s));
  }
  // Requests are counted before they stop here, so waitCalls(n) can return while request n is
  // still held.
  void hold() {
    std::lock_guard lk(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lk(mu_);
    held_ = false;
    cv_.notify_all();
  }
  int calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // Waits (bounded, on real time: the fetch runs on its own task) until n
  // requests have reached the camera.
  bool waitCalls(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return calls_ >= n; });
  }

  platform::Result<std::shared_ptr<Stream>> Live(const platform::Context&, Sink) override {
    return platform::Fail("no live view here");
  }
  platform::Result<Jpeg> Snapshot(const platform::Context& ctx) override {
    scriptedShot s = next(ctx);
    if (s.err) return platform::Fail(*s.err);
    return s.jpeg;
  }

 protected:
  // Both kinds of request end up here: count the call, wait while held, then take the next answer.
  // The script is read after the wait, so an answer pushed during a hold still counts. A request
  // whose context ends leaves the hold too and also uses up an answer if there is one.
  scriptedShot next(const platform::Context& ctx) {
    // The end of the context has to wake the wait below, which otherwise hears only of release.
    // Taking mu_ first keeps the wake-up from falling between the wait's check and its sleep,
    // where it would be lost.
    const auto woken = ctx.OnDone([this] {
      std::lock_guard lk(mu_);
      cv_.notify_all();
    });
    scriptedShot s = failedShot("script ran out");
    {
      std::unique_lock lk(mu_);
      ++calls_;
      // For waitCalls, which sleeps on the same condition variable.
      cv_.notify_all();
      cv_.wait(lk, [&] { return !held_ || ctx.Done(); });
      if (!script_.empty()) {
        s = std::move(script_.front());
        script_.pop_front();
      }
    }
    // Done after the block has let go of mu_, because the callback takes that lock itself.
    ctx.StopCallback(woken);
    return s;
  }

 private:
  // Guards the script, the hold and the count. Tests waiting for a call and requests waiting for
  // release share cv_, so wake-ups go to all of them.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<scriptedShot> script_;
  bool held_ = false;
  int calls_ = 0;
};

// The same camera telling when it took each picture.
class timedScriptedCamera final : public scriptedCamera, public TimedSource {
 public:
  // Draws on the same script and call count as Snapshot, so tests can use either kind of camera
  // alike.
  platform::Result<TimedPicture> SnapshotAt(const platform::Context& ctx) override {
    scriptedShot s = next(ctx);
    if (s.err) return platform::Fail(*s.err);
    return TimedPicture{s.jpeg, s.taken};
  }
};

// A live view that only sits in the camera's table.
class idleView final : public LiveView {
 public:
  void stop(std::string_view) override {}
  // Reports a view that is still being set up, which is enough to hold back picture fetches.
  bool started() const override { return false; }
};

class PicturesTest : public ::testing::Test {
 protected:
  // The name set here is the one the expected log lines carry.
  void make(std::shared_ptr<scriptedCamera> src) {
    src_ = src;
    cam_ = Camera::New(src, {}, log_.Func(), &clock_);
    cam_->Name = "Porch";
  }
  void make() { make(std::make_shared<scriptedCamera>()); }

  platform::Result<Jpeg> snap() { return cam_->Snapshot(platform::Context::Background()); }
  // A request that starts a background fetch, and the wait for its end.
  void snapAndSettle() {
    // A failed ASSERT leaves this helper but not the calling test, and the wait below is then
    // skipped.
    ASSERT_TRUE(snap().has_value());
    cam_->pictures.TEST_WaitFetch();
  }

  // The camera is given a pointer to this clock and the log's function. Members are destroyed in
  // reverse order, so cam_ is let go before both.
  platform::testing::FakeClock clock_;
  platform::testing::LogLines log_;
  std::shared_ptr<scriptedCamera> src_;
  std::shared_ptr<Camera> cam_;
};

TEST_F(PicturesTest, ConcurrentRequestsOnAFreshCameraShareOneFetch) {
  make();
  src_->push(goodShot({1, 2, 3}));
  src_->hold();
  auto first = std::async(std::launch::async, [&] { return snap(); });
  ASSERT_TRUE(src_->waitCalls(1));
  // This request may join the open fetch or come after it has ended. Either way one call is right,
  // since the clock stands still and the picture is then fresh.
  auto second = std::async(std::launch::async, [&] { return snap(); });
  src_->release();
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  ASSERT_TRUE(b.has_value()) << b.error().Text();
  EXPECT_EQ(*a, (Jpeg{1, 2, 3}));
  EXPECT_EQ(*b, (Jpeg{1, 2, 3}));
  EXPECT_EQ(src_->calls(), 1);
}

TEST_F(PicturesTest, AStalePictureIsServedAtOnceAndReplacedInTheBackground) {
  make();
  src_->push(goodShot({1}));
  src_->push(goodShot({2}));
  ASSERT_EQ(*snap(), Jpeg{1});

  clock_.Advance(9s);  // still fresh
  ASSERT_EQ(*snap(), Jpeg{1});
  EXPECT_EQ(src_->calls(), 1);

  clock_.Advance(1s);  // 10 s old: stale
  // With the camera held, the old picture can't have waited for the new one.
  src_->hold();
  EXPECT_EQ(*snap(), Jpeg{1}) << "a stale picture is still answered at once";
  ASSERT_TRUE(src_->waitCalls(2));
  src_->release();
  cam_->pictures.TEST_WaitFetch();
  EXPECT_EQ(*snap(), Jpeg{2});
  EXPECT_EQ(src_->calls(), 2);
}

TEST_F(PicturesTest, TheLifeCanBeChangedAndReset) {
  make();
  src_->push(goodShot({1}));
  src_->push(goodShot({2}));
  ASSERT_EQ(*snap(), Jpeg{1});

  cam_->SetSnapshotLife(1min);
  clock_.Advance(30s);
  EXPECT_EQ(*snap(), Jpeg{1});
  // Lets a fetch that should not have started reach its end, so that the count below would show
  // it.
  cam_->pictures.TEST_WaitFetch();
  EXPECT_EQ(src_->calls(), 1) << "30 s is fresh with a life of a minute";

  // The picture is 30 s old by now, so the shorter life makes it stale without moving the clock.
  cam_->SetSnapshotLife(0s);  // back to the 10 s default
  snapAndSettle();
  EXPECT_EQ(src_->calls(), 2);
  EXPECT_EQ(*snap(), Jpeg{2});
}

TEST_F(PicturesTest, TakenTimeIsTheCamerasUnlessMissingOrInTheFuture) {
  auto src = std::make_shared<timedScriptedCamera>();
  make(src);
  const auto wall = clock_.Wall();
  struct Case {
    const char* name;
    platform::Clock::WallTime taken;
    platform::Clock::WallTime want;
  };
  const Case cases[] = {
      {"the camera's own time", wall - 3s, wall - 3s},
      {"unknown: now", platform::Clock::WallTime{}, wall},
      {"in the future: now", wall + 1h, wall},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    src->push(goodShot({9}, c.taken));
    // The clock does not move between the cases, so without this the previous picture would still
    // be fresh and the new answer would stay in the script.
    cam_->Refresh();
    snapAndSettle();
    EXPECT_EQ(cam_->Taken(), c.want);
    // The picture service tells Home the taken time on the next request.
    ASSERT_TRUE(snap().has_value());
    // The characteristic holds whole seconds since the epoch; the cast drops a fraction.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(c.want.time_since_epoch()).count();
    EXPECT_EQ(cam_->pictures.takenChar->Value(), pellow::hap::Value(std::int64_t{secs}));
  }
}

TEST_F(PicturesTest, FailuresWithAPictureAreQuietAtFirstThenLoggedOnce) {
  make();
  src_->push(goodShot({1}));
  ASSERT_EQ(*snap(), Jpeg{1});
  for (int i = 0; i < 5; ++i) src_->push(failedShot("camera asleep"));

  // Stale after 10 s; each failure then waits 5, 10, 20, 40 s before the
  // next fetch may start.
  const std::chrono::seconds waits[] = {10s, 5s, 10s, 20s, 40s};
  int calls = 1;
  for (int i = 0; i < 3; ++i) {
    // The first step makes the picture stale, the next two end the waits after the first and
    // second failure. The third failure thus comes 10 + 5 + 10 = 25 s after the picture.
    clock_.Advance(waits[i]);
    snapAndSettle();
    EXPECT_EQ(src_->calls(), ++calls);
  }
  EXPECT_EQ(log_.All(), "") << "the first three failures with a picture shown are not logged";

  clock_.Advance(19s);  // inside the 20 s wait after the third failure
  snapAndSettle();
  EXPECT_EQ(src_->calls(), calls) << "no fetch during the retry wait";

  // Completes the 20 s wait. The picture is now 25 + 19 + 1 = 45 s old, the age in the log line.
  clock_.Advance(1s);
  snapAndSettle();
  EXPECT_EQ(src_->calls(), ++calls);
  EXPECT_EQ(log_.All(),
            "camera Porch snapshot: camera asleep; showing the one taken 45s ago (4 failed tries)\n");

  // Ends the wait after the fourth failure. The fifth comes 40 s after the logged one, well inside
  // the 10 minutes.
  clock_.Advance(40s);
  snapAndSettle();
  EXPECT_EQ(src_->calls(), ++calls);
  EXPECT_EQ(log_.All(),
            "camera Porch snapshot: camera asleep; showing the one taken 45s ago (4 failed tries)\n")
      << "the same failure within 10 minutes is not logged again";

  EXPECT_EQ(*snap(), Jpeg{1}) << "the last good picture keeps being shown";

  src_->push(goodShot({2}));
  // Long enough to end the wait after the fifth failure; otherwise the good answer would stay in
  // the script and no recovery would be logged.
  clock_.Advance(60s);
  snapAndSettle();
  EXPECT_TRUE(log_.Has("camera Porch snapshot: working again after 5 failed tries"));
  EXPECT_EQ(*snap(), Jpeg{2});
}

TEST_F(PicturesTest, WithoutAPictureFailuresReturnTheErrorAndBackOff) {
  make();
  for (int i = 0; i < 3; ++i) src_->push(failedShot("no route to camera"));

  auto r = snap();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "no route to camera");
  // Exactly the first wait, and 10 s below exactly the second: a wait counts as over at its last
  // second, as the three calls show.
  clock_.Advance(5s);
  ASSERT_FALSE(snap().has_value());
  clock_.Advance(10s);
  ASSERT_FALSE(snap().has_value());
  EXPECT_EQ(src_->calls(), 3);

  clock_.Advance(19s);  // the third failure's wait is 20 s
  r = snap();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "no route to camera");
  EXPECT_EQ(src_->calls(), 3) << "answered from the stored failure without asking the camera";

  // With no picture to show, the first failure is logged at once, and the two repeats add no line.
  EXPECT_EQ(log_.All(), "camera Porch snapshot: no route to camera; no picture yet (1 failed tries)\n");
}

TEST_F(PicturesTest, RefreshEndsARetryWait) {
  make();
  src_->push(failedShot("camera waking"));
  src_->push(goodShot({3}));
  // Starts a 5 s retry wait. The clock stays put, so nothing but Refresh can let the second
  // request through.
  ASSERT_FALSE(snap().has_value());
  cam_->Refresh();  // e.g. the camera reported motion
  auto r = snap();
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, Jpeg{3}) << "asked the camera again inside the 5 s wait";
  EXPECT_EQ(src_->calls(), 2);
}

TEST_F(PicturesTest, AnEmptyPictureIsAFailure) {
  make();
  // The script reports no error here, so the failure must come from the check on the picture's
  // size.
  src_->push(goodShot({}));
  auto r = snap();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "hapcam: the camera sent an empty picture");
}

TEST_F(PicturesTest, NoFetchWhileALiveViewIsSetUpAndAFreshOneAfterIt) {
  make();
  src_->push(goodShot({1}));
  src_->push(goodShot({2}));
  ASSERT_EQ(*snap(), Jpeg{1});
  {
    // The table is changed under its own mutex, and the entry is in place before the next request
    // looks for a view.
    std::lock_guard lk(cam_->views.mu);
    cam_->views.table[SessionID{7}] = std::make_shared<idleView>();
  }
  clock_.Advance(1min);
  snapAndSettle();
  EXPECT_EQ(src_->calls(), 1) << "a stale picture is served and no fetch starts during a view";

  {
    std::lock_guard lk(cam_->views.mu);
    cam_->views.table.clear();
  }
  cam_->Refresh();  // what the end of a view does
  snapAndSettle();
  EXPECT_EQ(src_->calls(), 2);
  EXPECT_EQ(*snap(), Jpeg{2});
}

TEST_F(PicturesTest, HomeOffRefusesEvenWithAPicture) {
  make();
  src_->push(goodShot({1}));
  ASSERT_TRUE(snap().has_value());
  bool off = true;
  // Captures off by reference, so changing the variable later switches the camera back on without
  // a new function.
  cam_->homeOff = [&] { return off; };
  auto r = snap();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "hapcam: Home has the camera off");
  off = false;
  EXPECT_TRUE(snap().has_value());
}

TEST_F(PicturesTest, ACallerThatGivesUpGetsItsContextsError) {
  make();
  src_->push(goodShot({1}));
  src_->hold();
  auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
  auto waiting = std::async(std::launch::async, [&, c = ctx] { return cam_->Snapshot(c); });
  ASSERT_TRUE(src_->waitCalls(1));
  // The camera is still held, so the caller's answer can only come from its own context ending.
  cancel();
  auto r = waiting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(platform::Is(r.error(), platform::ErrCanceled));
  src_->release();
  cam_->pictures.TEST_WaitFetch();
  EXPECT_EQ(*snap(), Jpeg{1}) << "the fetch went on for later callers";
}

TEST_F(PicturesTest, StoppingCutsAFetchShortWithoutAFailureLine) {
  make();
  src_->hold();
  auto waiting = std::async(std::launch::async, [&] { return snap(); });
  ASSERT_TRUE(src_->waitCalls(1));
  // The hold is not released: the request gets out of it because its context ends. The script is
  // empty, yet its "script ran out" reaches neither the caller nor the log.
  cam_->pictures.Stop();
  auto r = waiting.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "hapcam: no picture yet");
  EXPECT_EQ(log_.All(), "");

  r = snap();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(src_->calls(), 1) << "a stopped cache asks the camera no more";
}

TEST_F(PicturesTest, ThePictureCallbackAnswersWithTheSnapshot) {
  make();
  src_->push(goodShot({4, 5}));
  auto cb = cam_->PictureCallback();
  auto r = cb(2, 640, 360);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (Jpeg{4, 5}));
  // Drops the test's reference. The callback must not keep the camera alive, or the call below
  // would still be answered.
  cam_.reset();
  r = cb(2, 640, 360);
  ASSERT_FALSE(r.has_value()) << "a camera that is gone answers nothing";
  EXPECT_EQ(pellow::hap::toStatus(r.error()).Code, pellow::hap::kUnableToCommunicate);
}

}  // namespace
}  // namespace brivanta::hapcam
