// The HomeKit camera settings pages.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::cameraPage(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::cameraRead(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::cameraWrite(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::cameraLook(const Request& req, const PathValues&) { return notBuilt(req); }

}  // namespace brivanta::ui
