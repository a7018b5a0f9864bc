// (being written)
#include "internal/ui/server.h"
#include "internal/ui/store.h"

namespace brivanta::ui {

Response Server::apiDevices(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiDevice(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiDevicePatch(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiCameraRead(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiCameraWrite(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiRestart(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiPairing(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

}  // namespace brivanta::ui
