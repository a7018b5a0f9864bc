// The device settings pages.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::devicePage(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::devicePost(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::deviceCameraRead(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::deviceCameraWrite(const Request& req, const PathValues&) { return notBuilt(req); }

}  // namespace brivanta::ui
