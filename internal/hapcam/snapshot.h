#pragma once
// Pictures is a camera's picture cache. Cameras are slow to take pictures,
// so Home's requests are answered from one cached JPEG at once, and a new
// one is fetched from the driver in the background once the cached one is
// older than the picture life. No fetch starts while a live view is set up
// or running; failures back off (5 s, 10 s, 20 s, 40 s, then 60 s) and their
// log lines are limited. At most one fetch runs per camera and every caller
// waiting for a picture shares it.
//
// Thread-safety: every method may be called from any task. The cache's lock
// may be held while the camera's views.mu is taken, never the reverse; the
// driver is never called while it is held.
// Lifetime: owned by its Camera, which must outlive it; Stop (or the
// destructor) cancels a fetch under way and waits for it.
// Errors: Snapshot gives "hapcam: Home has the camera off" while pictures are
// not allowed, "hapcam: no picture yet" in a retry wait with no error kept,
// the driver's error (or "hapcam: the camera sent an empty picture") when
// there is no picture and the last fetch failed, and the caller's context
// error when it gave up waiting.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pellow/hap/characteristic.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/task_group.h"

namespace brivanta::hapcam {

class Camera;

class Pictures {
 public:
  using Duration = platform::Clock::Duration;
  // The deadline of one request to the driver.
  static constexpr Duration kFetchTimeout = std::chrono::seconds(15);
  // The first wait after a failure; it doubles up to kMaxRetry.
  static constexpr Duration kFirstRetry = std::chrono::seconds(5);
  static constexpr Duration kMaxRetry = std::chrono::seconds(60);
  // Failures in a row not logged while a cached picture is shown.
  static constexpr int kQuietFailures = 3;
  // How long the same failure message is not logged again.
  static constexpr Duration kRepeatQuiet = std::chrono::minutes(10);

  explicit Pictures(Camera& cam) : cam_(cam) {}
  ~Pictures() { Stop(); }
  Pictures(const Pictures&) = delete;
  Pictures& operator=(const Pictures&) = delete;

  // The cached picture, or the first one once fetched (see Errors).
  [[nodiscard]] platform::Result<std::vector<std::uint8_t>> Snapshot(const platform::Context& ctx);
  // Makes the cached picture stale and ends any retry wait.
  void Refresh();
  // When the cached picture was taken; the epoch when there is none.
  [[nodiscard]] platform::Clock::WallTime Taken() const;
  // Overrides the camera's SnapshotLife; 0 returns to it.
  void SetLife(Duration d) { life_.store(d.count(), std::memory_order_relaxed); }
  // Cancels a fetch under way, waits for it and refuses later ones.
  void Stop();
  // Waits until the fetch under way, if any, has ended: lets a test see the
  // outcome of a fetch that Snapshot started in the background.
  void TEST_WaitFetch();

  // The picture service's taken-time characteristic (Unix seconds), set by
  // the camera when it builds the service.
  std::shared_ptr<pellow::hap::Characteristic> takenChar;

 private:
  // The fetch under way: `done` ends when it has.
  struct fetching {
    platform::Context done;
    platform::CancelFunc finish;
  };

  [[nodiscard]] Duration life() const;
  [[nodiscard]] bool staleLocked(platform::Clock::Time now) const;
  // The fetch under way, starting one when none runs.
  [[nodiscard]] std::shared_ptr<fetching> fetchLocked();
  void run(const std::shared_ptr<fetching>& f, const platform::Context& ctx);
  // Counts a failure; the line to log after the lock is released, or "".
  [[nodiscard]] std::string snapFailedLocked(const platform::Error& err, platform::Clock::Time now,
                                             platform::Clock::WallTime wall);
  void setTakenLocked() const;

  // Fixed after construction.
  Camera& cam_;
  std::atomic<std::int64_t> life_{0};  // clock ticks; 0: the camera's SnapshotLife

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::optional<std::vector<std::uint8_t>> snap_;
  std::optional<platform::Clock::Time> snapAt_;     // none after Refresh
  platform::Clock::WallTime taken_{};
  std::optional<platform::Clock::Time> snapRetry_;  // none: no wait
  int failures_ = 0;
  std::string failMsg_;
  platform::Clock::Time failLogged_{};
  std::optional<platform::Error> snapErr_;
  std::shared_ptr<fetching> fetching_;

  platform::TaskGroup tasks_;  // last: destroyed first
};

}  // namespace brivanta::hapcam
