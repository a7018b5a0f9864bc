// The dashboard.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::dashboardPage(const Request& req) { return notBuilt(req); }
Response Server::dashboardPart(const Request& req) { return notBuilt(req); }
Response Server::timerCancel(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::driversRestart(const Request& req) { return notBuilt(req); }

}  // namespace brivanta::ui
