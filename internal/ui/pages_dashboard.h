#pragma once
// The dashboard: the page and its refreshing part (the history's graphs,
// timers, drivers), cancelling a timer and restarting the drivers.
//
// The four graphs of a range are built once and shared by every draw until
// the history takes a sample, the window moves on a bucket, or what they are
// drawn with (the zone's offset, the cores) changes; everything else is built
// for each draw.
//
// Thread-safety: the handlers run concurrently; the graphs' cache has its
// own lock, and an entry does not change once made.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "internal/ui/area.h"
#include "internal/ui/charts.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

class dashboardPages final : public Area {
 public:
  explicit dashboardPages(Server& core) : core_(core), cfg_(core.config()) {}
  void Routes(Router& r) override;

 private:
  [[nodiscard]] Response dashboardPage(const Request& req);
  [[nodiscard]] Response dashboardPart(const Request& req);
  [[nodiscard]] Response timerCancel(const Request& req, const PathValues& values);
  [[nodiscard]] Response driversRestart(const Request& req);

  // The graphs of one range and what they were drawn from.
  struct graphsEntry {
    chartRange range;
    chartTime from{};
    std::uint64_t generation = 0;
    std::chrono::seconds offset{0};
    int cores = 0;
    chartTime started{};
    std::shared_ptr<const history::window> h;
    // chartGraphs without its four graphs, which views holds drawn.
    std::shared_ptr<const Charts> charts;
    std::shared_ptr<const View> views;
  };
  // The page's data for the range asked for; takes a sample first when the
  // last one is a second old or more.
  [[nodiscard]] View dashData(std::string_view asked);
  // The graphs of r at now: the cached ones while they hold, else new ones.
  [[nodiscard]] std::shared_ptr<const graphsEntry> graphsFor(const chartRange& r, Clock::time_point now,
                                                             std::chrono::seconds offset);

  Server& core_;
  const Config& cfg_;
  std::mutex graphsMu_;
  // Guarded by graphsMu_: by range name.
  std::map<std::string, std::shared_ptr<const graphsEntry>> graphs_;
};

}  // namespace brivanta::ui
