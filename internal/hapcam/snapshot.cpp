/*
 * Answers picture requests from a cached JPEG and fills that cache from tasks that call the
 * driver. Snapshot returns the cached picture at once or, when there is none, joins the shared
 * fetch and reads what it left behind. run stores the outcome under mu_ before it calls finish, so
 * a woken caller finds the picture or the error in place. Methods ending in Locked need mu_ held
 * by their caller, while waiting and the driver's work happen without it.
 */
#include "internal/hapcam/snapshot.h"

#include <algorithm>
#include <utility>

#include <fmt/core.h>

#include "internal/hapcam/camera.h"
#include "platform/rounding.h"
#include "platform/strings.h"

namespace brivanta::hapcam {

namespace {

// Waits until the caller's context or the fetch's signal ends; true when the
// fetch has ended (looked at first, so a picture that is there is served).
bool awaitFetch(const platform::Context& caller, const platform::Context& fetch) {
  auto [either, cancel] = platform::WithCancel(caller);
  // The fetch may have ended already, as fetchLocked finishes it itself when no task can start, so
  // OnDone is relied on to fire for an ended context too.
  const auto id = fetch.OnDone(cancel);
  either.Wait();
  fetch.StopCallback(id);
  cancel();
  return fetch.Done();
}

// The age of a picture as the failure line shows it: whole seconds, halves
// rounded up.
std::string pictureAge(platform::Clock::WallTime now, platform::Clock::WallTime taken) {
  auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(now - taken);
  // The wall clock can be set back after the picture was taken; a negative age is then shown as
  // zero.
  if (d < std::chrono::nanoseconds::zero()) d = std::chrono::nanoseconds::zero();
  return platform::FormatDuration(platform::RoundSecond(d));
}

}  // namespace

platform::Result<std::vector<std::uint8_t>> Pictures::Snapshot(const platform::Context& ctx) {
  if (!cam_.picturesAllowed()) return platform::Fail("hapcam: Home has the camera off");
  std::shared_ptr<fetching> f;
  {
    std::lock_guard lk(mu_);
    const auto now = cam_.clock().Now();
    if (snap_) {
      // The caller gets the old picture without waiting; the fetch started here serves later
      // requests.
      if (staleLocked(now) && !cam_.streaming()) (void)fetchLocked();
      setTakenLocked();
      return *snap_;
    }
    // After a first failure at 100 s the wait ends at 105 s: a request at 103 s gets the kept
    // error without reaching the driver, and one at 105 s fetches again.
    if (snapRetry_ && now < *snapRetry_) {
      if (snapErr_) return platform::Fail(*snapErr_);
      return platform::Fail("hapcam: no picture yet");
    }
    f = fetchLocked();
  }
  // Waits without mu_, which run needs to store its outcome. A caller that gives up leaves the
  // fetch running for the others.
  if (!awaitFetch(ctx, f->done)) return platform::Fail(*ctx.Err());
  std::lock_guard lk(mu_);
  if (snap_) {
    setTakenLocked();
    return *snap_;
  }
  if (snapErr_) return platform::Fail(*snapErr_);
  return platform::Fail("hapcam: no picture yet");
}

void Pictures::Refresh() {
  std::lock_guard lk(mu_);
  // The JPEG and the failure count stay: the old picture is served until a new one arrives, and
  // another failure goes on doubling the wait from where it stood.
  snapAt_.reset();
  snapRetry_.reset();
}

platform::Clock::WallTime Pictures::Taken() const {
  std::lock_guard lk(mu_);
  return taken_;
}

void Pictures::Stop() {
  tasks_.Cancel();
  tasks_.Wait();
}

void Pictures::TEST_WaitFetch() {
  std::shared_ptr<fetching> f;
  {
    std::lock_guard lk(mu_);
    f = fetching_;
  }
  if (f) f->done.Wait();
}

Pictures::Duration Pictures::life() const {
  const std::int64_t l = life_.load(std::memory_order_relaxed);
  return l != 0 ? Duration(l) : cam_.SnapshotLife;
}

bool Pictures::staleLocked(platform::Clock::Time now) const {
  const bool old = !snapAt_ || now - *snapAt_ >= life();
  const bool waited = !snapRetry_ || now >= *snapRetry_;
  return old && waited;
}

std::shared_ptr<Pictures::fetching> Pictures::fetchLocked() {
  if (fetching_) return fetching_;
  auto [done, finish] = platform::WithCancel(platform::Context::Background());
  auto f = std::make_shared<fetching>(fetching{done, finish});
  fetching_ = f;
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), kFetchTimeout);
  const bool started = tasks_.Go(
      "camera snapshot",
      [this, f, ctx, cancel] {
        run(f, ctx);
        cancel();
      },
      /*cancel=*/[cancel] { cancel(); });
  if (!started) {
    // Stopping: nobody fetches any more, and whoever waits is woken.
    fetching_.reset();
    cancel();
    finish();
  }
  return f;
}

void Pictures::run(const std::shared_ptr<fetching>& f, const platform::Context& ctx) {
  platform::Result<TimedPicture> got;
  if (auto* timed = dynamic_cast<TimedSource*>(&cam_.source())) {
    got = timed->SnapshotAt(ctx);
  } else if (auto jpeg = cam_.source().Snapshot(ctx)) {
    got = TimedPicture{std::move(*jpeg), {}};
  } else {
    got = platform::Fail(jpeg.error());
  }
  if (got && got->JPEG.empty()) got = platform::Fail("hapcam: the camera sent an empty picture");

  if (!got && ctx.Err() && platform::Is(*ctx.Err(), platform::ErrCanceled)) {
    // Cut short because the cache is stopping: no failure of the camera's.
    {
      std::lock_guard lk(mu_);
      fetching_.reset();
    }
    f->finish();
    return;
  }

  // Read after the driver has answered, so a fetch that used up its full 15 s is still followed by
  // the whole retry wait.
  const auto now = cam_.clock().Now();
  const auto wall = cam_.clock().Wall();
  std::string line;
  {
    std::lock_guard lk(mu_);
    fetching_.reset();
    if (!got) {
      snapErr_ = got.error();
      line = snapFailedLocked(got.error(), now, wall);
      // snapFailedLocked has counted this failure already: the first gives 0 doublings and 5 s,
      // the fourth 3 and 40 s, and the fifth 80 s, cut to 60 s. The limit of 8 keeps the shift
      // small however long the failures go on.
      const int doublings = std::min(failures_ - 1, 8);
      snapRetry_ = now + std::min(kMaxRetry, kFirstRetry * (std::int64_t{1} << doublings));
    } else {
      if (failures_ > 0) {
        // failMsg_ is set only when a failure is logged, so recovery from unlogged failures stays
        // quiet too.
        if (!failMsg_.empty()) {
          line = fmt::format("camera {} snapshot: working again after {} failed tries", cam_.Name, failures_);
        }
        failures_ = 0;
        failMsg_.clear();
      }
      // A camera whose clock runs ahead would make the picture look newer
      // than it can be.
      const auto taken = got->Taken;
      taken_ = (taken == platform::Clock::WallTime{} || taken > wall) ? wall : taken;
      snap_ = std::move(got->JPEG);
      snapAt_ = now;
      snapRetry_.reset();
      snapErr_.reset();
    }
  }
  if (!line.empty()) cam_.logf("{}", line);
  f->finish();
}

std::string Pictures::snapFailedLocked(const platform::Error& err, platform::Clock::Time now,
                                       platform::Clock::WallTime wall) {
  ++failures_;
  if (snap_ && failures_ <= kQuietFailures) return "";
  const std::string& msg = err.Text();
  // A different message is logged at once. A success clears failMsg_, so the same message is
  // logged anew after a recovery.
  if (msg == failMsg_ && now - failLogged_ < kRepeatQuiet) return "";
  failMsg_ = msg;
  failLogged_ = now;
  const std::string shown = snap_ ? "showing the one taken " + pictureAge(wall, taken_) + " ago" : "no picture yet";
  return fmt::format("camera {} snapshot: {}; {} ({} failed tries)", cam_.Name, msg, shown, failures_);
}

void Pictures::setTakenLocked() const {
  if (!takenChar) return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(taken_.time_since_epoch()).count();
  takenChar->SetValue(static_cast<std::int64_t>(secs));
}

}  // namespace brivanta::hapcam
