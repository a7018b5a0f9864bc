// The route table of the web interface and its matching.
#include <fmt/format.h>

#include <algorithm>

#include "internal/ui/api.h"
#include "internal/ui/render.h"
#include "internal/ui/router.h"
#include "internal/ui/server.h"
#include "internal/ui/store.h"

namespace brivanta::ui {

namespace {

// "/a/b%2Fc/" → {"a", "b/c", ""}: split on the path as sent, each segment
// decoded, so an encoded slash stays inside its segment.
std::vector<std::string> splitPath(std::string_view raw) {
  std::vector<std::string> out;
  if (raw.empty() || raw.front() != '/') return out;
  raw.remove_prefix(1);
  while (true) {
    const auto slash = raw.find('/');
    out.push_back(pathUnescape(raw.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    raw.remove_prefix(slash + 1);
  }
  return out;
}

}  // namespace

void Server::router::add(std::string_view pattern, Access access, Route handler) {
  Entry e;
  const auto blank = pattern.find(' ');
  e.method = std::string(pattern.substr(0, blank));
  std::string_view path = pattern.substr(blank + 1);
  if (path == "/{$}") {
    e.segments = {""};
  } else {
    e.subtree = path.size() > 1 && path.back() == '/';
    if (e.subtree) path.remove_suffix(1);
    path.remove_prefix(1);
    while (true) {
      const auto slash = path.find('/');
      e.segments.emplace_back(path.substr(0, slash));
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  }
  e.access = access;
  e.handler = std::move(handler);
  entries.push_back(std::move(e));
}

Server::router::Match Server::router::match(const Request& req) const {
  std::string_view raw = req.target;
  if (const auto q = raw.find('?'); q != std::string_view::npos) raw = raw.substr(0, q);
  const std::vector<std::string> segs = splitPath(raw);
  Match m;
  std::vector<std::string> allowed;
  for (const Entry& e : entries) {
    if (e.subtree ? segs.size() <= e.segments.size() : segs.size() != e.segments.size()) continue;
    PathValues values;
    bool ok = true;
    for (std::size_t i = 0; i < e.segments.size() && ok; ++i) {
      const std::string& p = e.segments[i];
      if (p.size() > 2 && p.front() == '{' && p.back() == '}') {
        if (segs[i].empty()) ok = false;
        values[p.substr(1, p.size() - 2)] = segs[i];
      } else {
        ok = p == segs[i];
      }
    }
    if (!ok) continue;
    if (e.method == req.method || (e.method == "GET" && req.method == "HEAD")) {
      m.status = 200;
      m.route = &e;
      m.values = std::move(values);
      return m;
    }
    allowed.push_back(e.method);
    if (e.method == "GET") allowed.emplace_back("HEAD");
  }
  if (!allowed.empty()) {
    std::sort(allowed.begin(), allowed.end());
    allowed.erase(std::unique(allowed.begin(), allowed.end()), allowed.end());
    m.status = 405;
    m.allow = fmt::format("{}", fmt::join(allowed, ", "));
  }
  return m;
}

void Server::routes() {
  router& r = *router_;
  auto bind = [this](Response (Server::*fn)(const Request&)) {
    return [this, fn](const Request& req, const PathValues&) { return (this->*fn)(req); };
  };
  auto bindConst = [this](Response (Server::*fn)(const Request&) const) {
    return [this, fn](const Request& req, const PathValues&) { return (this->*fn)(req); };
  };
  auto bindPath = [this](Response (Server::*fn)(const Request&, const PathValues&)) {
    return [this, fn](const Request& req, const PathValues& values) { return (this->*fn)(req, values); };
  };
  auto own = [this](Response (Server::*fn)(const Request&, const PathValues&)) {
    return [this, fn](const Request& req, const PathValues& values) { return (this->*fn)(req, values); };
  };
  const Access open = Access::kOpen, session = Access::kSession;

  r.add("GET /static/", open, bindConst(&Server::staticFile));
  r.add("GET /healthz", open, bindConst(&Server::health));
  r.add("POST /hook/{token}", open, own(&Server::hook));
  r.add("GET /setup", open, bind(&Server::setupPage));
  r.add("POST /setup", open, bind(&Server::setupPost));
  r.add("GET /login", open, bind(&Server::loginPage));
  r.add("POST /login", open, bind(&Server::loginPost));

  appRoutes(r);

  r.add("POST /logout", session, bind(&Server::logout));
  r.add("GET /{$}", session, bind(&Server::dashboardPage));
  r.add("GET /part/dashboard", session, bind(&Server::dashboardPart));
  r.add("POST /timers/{n}/cancel", session, bindPath(&Server::timerCancel));
  r.add("POST /drivers/restart", session, bind(&Server::driversRestart));
  r.add("GET /wizard", session, bind(&Server::wizardPage));
  r.add("POST /wizard", session, bind(&Server::wizardPost));
  r.add("GET /settings", session, bind(&Server::settingsPage));
  r.add("POST /settings", session, bind(&Server::settingsPost));
  r.add("GET /files/{name}", session, bindPath(&Server::filePage));
  r.add("POST /files/{name}", session, bindPath(&Server::filePost));
  r.add("GET /logs", session, bind(&Server::logsPage));
  r.add("GET /part/logs", session, bind(&Server::logsPart));
  r.add("GET /logs.txt", session, bind(&Server::logsText));
  r.add("GET /pair", session, bind(&Server::pairPage));
  r.add("POST /pair/{which}", session, bindPath(&Server::pairReveal));
  r.add("GET /part/paired", session, bind(&Server::pairedPart));
  r.add("GET /devices", session, bind(&Server::devicesPage));
  r.add("GET /device/{key}", session, bindPath(&Server::devicePage));
  r.add("POST /device/{key}", session, bindPath(&Server::devicePost));
  r.add("POST /device/{key}/camera/read", session, bindPath(&Server::deviceCameraRead));
  r.add("POST /device/{key}/camera", session, bindPath(&Server::deviceCameraWrite));
  r.add("GET /camera/{n}", session, bindPath(&Server::cameraPage));
  r.add("POST /camera/{n}/read", session, bindPath(&Server::cameraRead));
  r.add("POST /camera/{n}", session, bindPath(&Server::cameraWrite));
  r.add("POST /camera/{n}/ptz/{what}", session, bindPath(&Server::cameraLook));
  r.add("GET /add", session, bind(&Server::addPage));
  r.add("GET /add/{id}", session, bindPath(&Server::addForm));
  r.add("POST /add/{id}", session, bindPath(&Server::addPost));
  r.add("GET /part/add-found", session, bind(&Server::addFoundPart));
  r.add("GET /part/add-makers", session, bind(&Server::addMakersPart));
  r.add("GET /part/discovered", session, bind(&Server::discoveredPart));
  r.add("POST /discover", session, bind(&Server::discoverPost));
  r.add("POST /update/check", session, bind(&Server::updateCheck));
  r.add("POST /update", session, bind(&Server::updatePost));
  r.add("POST /restart", session, bind(&Server::restartPost));
  r.add("GET /part/restart", session, bind(&Server::restartWait));
  r.add("GET /account", session, bind(&Server::accountPage));
  r.add("POST /account", session, bind(&Server::accountPost));
  r.add("GET /snapshot", session, bind(&Server::snapshotPage));
  r.add("POST /snapshot/download", session, bind(&Server::snapshotDownload));
  r.add("POST /snapshot/restore", session, bind(&Server::snapshotRestore));
  r.add("POST /snapshot/cancel", session, bind(&Server::snapshotCancel));
}

// The companion app's routes: three that check what they need themselves,
// then those behind the bearer token.
void Server::appRoutes(router& r) {
  auto own = [this](Response (Server::*fn)(const Request&, const PathValues&)) {
    return [this, fn](const Request& req, const PathValues& values) { return (this->*fn)(req, values); };
  };
  r.add("POST /v1/home/pair", Access::kOwn, own(&Server::appPair));
  r.add("GET /v1/home/signin", Access::kOwn, own(&Server::appSignIn));
  r.add("DELETE /v1/home/pair", Access::kOwn, own(&Server::appUnpair));
  apiRoutes(r);
}

void Server::apiRoutes(router& r) {
  using Bearer = Response (Server::*)(const Request&, const PathValues&, const Sender&);
  // Each route its own wrapper: only a paired app, and only while the web
  // page has a password (setting one forgets every app).
  auto bearer = [this](Bearer fn) {
    return [this, fn](const Request& req, const PathValues& values) {
      std::optional<Sender> app = appFor(*cfg_.Store, req);
      if (!app || cfg_.Store->NeedsPassword()) return apiError(401, "unauthorized: pair again");
      return (this->*fn)(req, values, *app);
    };
  };
  const std::pair<const char*, Bearer> bearerRoutes[] = {
      {"GET /v1/home/devices", &Server::apiDevices},
      {"GET /v1/home/devices/{key}", &Server::apiDevice},
      {"PATCH /v1/home/devices/{key}", &Server::apiDevicePatch},
      {"POST /v1/home/devices/{key}/camera/read", &Server::apiCameraRead},
      {"PATCH /v1/home/devices/{key}/camera", &Server::apiCameraWrite},
      {"GET /v1/home/add", &Server::apiAddList},
      {"POST /v1/home/add", &Server::apiAddStart},
      {"POST /v1/home/add/{flow}", &Server::apiAddStep},
      {"DELETE /v1/home/add/{flow}", &Server::apiAddCancel},
      {"POST /v1/home/restart", &Server::apiRestart},
      {"POST /v1/home/pairing", &Server::apiPairing},
      {"GET /v1/home/hue/names", &Server::apiHueNames},
      {"POST /v1/home/hue/names", &Server::apiHueRename},
      {"POST /v1/home/hue/power", &Server::apiHuePower},
      {"POST /v1/home/push", &Server::apiPush},
      {"DELETE /v1/home/push/{device}", &Server::apiUnpush},
      {"PUT /v1/home/push/schedules", &Server::apiPushSchedules},
      {"POST /v1/home/push/messages", &Server::apiPushSend},
  };
  for (const auto& [pattern, fn] : bearerRoutes) r.add(pattern, Access::kApp, bearer(fn));
}

}  // namespace brivanta::ui
