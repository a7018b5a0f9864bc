#pragma once
// The dashboard: the page and its refreshing part (the history's graphs,
// timers, drivers), cancelling a timer and restarting the drivers.
//
// Thread-safety: the handlers run concurrently; the area keeps no state.
#include "internal/ui/area.h"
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

  Server& core_;
  const Config& cfg_;
};

}  // namespace brivanta::ui
