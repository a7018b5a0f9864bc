// The route table of the web interface: the core's own routes, then every
// page area's, then those of code outside this package (Config::Pages).
#include <memory>

#include "internal/ui/app_add.h"
#include "internal/ui/app_devices.h"
#include "internal/ui/app_frame.h"
#include "internal/ui/area.h"
#include "internal/ui/icons.h"
#include "internal/ui/pages_account.h"
#include "internal/ui/pages_add.h"
#include "internal/ui/pages_camera.h"
#include "internal/ui/pages_dashboard.h"
#include "internal/ui/pages_device.h"
#include "internal/ui/pages_devices.h"
#include "internal/ui/pages_files.h"
#include "internal/ui/pages_logs.h"
#include "internal/ui/pages_pair.h"
#include "internal/ui/pages_settings.h"
#include "internal/ui/pages_snapshot.h"
#include "internal/ui/server.h"

namespace brivanta::ui {

namespace {

// Makes an area of type A, keeps it in areas and gives it.
template <typename A>
A* made(std::vector<std::unique_ptr<Area>>& areas, Server& core) {
  auto a = std::make_unique<A>(core);
  A* p = a.get();
  areas.push_back(std::move(a));
  return p;
}

}  // namespace

void Server::routes() {
  router_ = std::make_unique<Router>();
  Router& r = *router_;
  r.Add("GET /static/", Access::kOpen, [this](const Request& req, const PathValues&) { return staticFile(req); });
  r.Add("GET /healthz", Access::kOpen, [this](const Request& req, const PathValues&) { return health(req); });
  r.Add("GET /icons/{file}", Access::kOpen, [this](const Request&, const PathValues& v) {
    const auto file = v.find("file");
    return cardIcon(cfg_.Integrations, file == v.end() ? std::string_view() : std::string_view(file->second));
  });
  r.Add("POST /restart", Access::kSession, [this](const Request& req, const PathValues&) { return restartPost(req); });
  r.Add("GET /part/restart", Access::kSession,
        [this](const Request& req, const PathValues&) { return restartWait(req); });

  // Every area is made before any adds its routes, so an area may reach
  // another through the core from its handlers.
  made<accountPages>(areas_, *this);
  made<appFrame>(areas_, *this);
  made<appDevices>(areas_, *this);
  made<appAdd>(areas_, *this);
  made<dashboardPages>(areas_, *this);
  settings_ = made<settingsPages>(areas_, *this);
  made<filePages>(areas_, *this);
  made<logPages>(areas_, *this);
  pairing_ = made<pairPages>(areas_, *this);
  devices_ = made<devicesPages>(areas_, *this);
  device_ = made<devicePages>(areas_, *this);
  made<cameraPages>(areas_, *this);
  adds_ = made<addPages>(areas_, *this);
  made<snapshotPages>(areas_, *this);
  for (const auto& a : areas_) a->Routes(r);
  for (const RouteAdder& add : cfg_.Pages) {
    if (add) add(r, *this);
  }
}

}  // namespace brivanta::ui
