#pragma once
// Network discovery tied to the running helper: what already belongs to it
// (ours: its Matter fabrics, its HomeKit servers, its saved accounts and
// devices, all read from the state directory), the discover subcommand, and
// the background discoverer that keeps the latest result for the web pages.
//
// Thread-safety: ours and runDiscover keep no state. A discoverer may be used
// from any task; its lock guards only the last result and the running flag,
// and is never held while a scan runs.
// Lifetime: a discoverer waits in its destructor for the scans it started,
// each bounded by its wait, so no scan outlives it.
// Errors: runDiscover gives the interface's or the scan's error.
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/brivanta-server/commands.h"  // runDiscover, the discover subcommand's work
#include "cmd/brivanta-server/drivers.h"
#include "internal/discover/entry.h"
#include "internal/discover/scan.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/server.h"
#include "platform/log.h"
#include "platform/net/interfaces.h"

namespace brivanta {

// How long a scan listens.
inline constexpr std::chrono::seconds kDiscoverWait{6};
// The time between background scans.
inline constexpr std::chrono::hours kDiscoverEvery{6};

// What already belongs to this helper, from the state directory; never fails
// (what cannot be read adds nothing).
[[nodiscard]] discover::Ours ours(const std::string& stateDir, const driverTables& t = programDrivers());

// The last scan's result as the pages and the settings API show it.
struct Discovery {
  std::chrono::system_clock::time_point At{};  // zero before the first successful scan
  bool Running = false;
  std::vector<discover::Entry> Devices;
};

class discoverer {
 public:
  using ScanFunc = std::function<platform::Result<discover::Scan>(const platform::Context&)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Scans listen on ifi for kDiscoverWait.
  discoverer(std::string dir, platform::net::Interface ifi, platform::LogFunc logf);
  // For tests: the scan and the clock come from the caller.
  discoverer(std::string dir, ScanFunc scan, Clock now, platform::LogFunc logf);
  ~discoverer();
  discoverer(const discoverer&) = delete;
  discoverer& operator=(const discoverer&) = delete;

  // One scan; returns at once without error when another is running.
  [[nodiscard]] platform::Result<void> scan(const platform::Context& ctx);
  // Starts a scan in a task of its own and returns at once; a failure is
  // logged "discover: <error>".
  void scanNow();
  // Scans at once and then kDiscoverEvery after each scan ends, until ctx ends.
  void run(const platform::Context& ctx, const platform::LogFunc& logf);
  // A copy of the last result, its time and the running flag.
  [[nodiscard]] Discovery snapshot() const;
  // The two discovery routes in front of next, both behind the bearer token
  // (an empty token refuses every request): "GET /v1/discovered" (and HEAD)
  // answers the last result as JSON, "POST /v1/discover" starts a scan and
  // answers 202. Every other request goes to next unchanged. The handler
  // must not outlive the discoverer.
  [[nodiscard]] platform::http::Handler handler(std::string token, platform::http::Handler next);

 private:
  // Fixed after construction.
  const std::string dir_;
  const ScanFunc scan_;
  const Clock now_;
  const platform::LogFunc logf_;
  // Cancelled by the destructor, so scans started by scanNow end with it.
  platform::Context life_ = platform::Context::Background();
  platform::CancelFunc stop_;

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<discover::Entry> last_;
  std::chrono::system_clock::time_point at_{};
  bool running_ = false;
  struct task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<task> tasks_;
};

}  // namespace brivanta
