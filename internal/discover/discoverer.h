#pragma once
// The background discoverer: scans the network now and then, keeps the latest
// result with what already belongs to this helper classified, and answers it
// to the web pages and the settings API.
//
// Thread-safety: a discoverer may be used from any task; its lock guards only
// the last result and the running flag, and is never held while a scan runs.
// Lifetime: the destructor ends the scans that ScanNow started and waits for
// their tasks, so no scan outlives it; the clock must outlive it.
// Errors: Scan gives the scan's error.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal/discover/entry.h"
#include "internal/discover/scan.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/server.h"
#include "platform/log.h"
#include "platform/task_group.h"

namespace brivanta::discover {

// How long a scan listens.
inline constexpr std::chrono::seconds kWait{6};
// The time between background scans.
inline constexpr std::chrono::hours kEvery{6};

class Discoverer {
 public:
  using ScanFunc = std::function<platform::Result<Scan>(const platform::Context&)>;

  struct Config {
    // One look at the network.
    ScanFunc Scan{};
    // What already belongs to this helper, read again for every scan; none
    // for nothing.
    std::function<discover::Ours()> Own{};
    // Where ScanNow's failures go; may be empty.
    platform::LogFunc Logf{};
    // None for platform::SystemClock().
    platform::Clock* clock = nullptr;
  };

  explicit Discoverer(Config c);
  ~Discoverer();
  Discoverer(const Discoverer&) = delete;
  Discoverer& operator=(const Discoverer&) = delete;

  // One scan; returns at once without error when another is running.
  [[nodiscard]] platform::Result<void> ScanOnce(const platform::Context& ctx);
  // Starts a scan in a task of its own and returns at once; a failure is
  // logged "discover: <error>".
  void ScanNow();
  // Scans at once and then kEvery after each scan ends, until ctx ends.
  void Run(const platform::Context& ctx, const platform::LogFunc& logf);
  // A copy of the last result, its time and the running flag.
  [[nodiscard]] Discovery Snapshot() const;
  // The two discovery routes in front of next, both behind the bearer token
  // (an empty token refuses every request): "GET /v1/discovered" (and HEAD)
  // answers the last result as JSON, "POST /v1/discover" starts a scan and
  // answers 202. Every other request goes to next unchanged. The handler
  // must not outlive the discoverer.
  [[nodiscard]] platform::http::Handler Handler(std::string token, platform::http::Handler next);

 private:
  // Fixed after construction.
  const Config c_;
  platform::Clock& clock_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Entry> last_;
  std::chrono::system_clock::time_point at_{};
  bool running_ = false;

  // Last, so its tasks end before what they use goes.
  platform::TaskGroup tasks_;
};

}  // namespace brivanta::discover
