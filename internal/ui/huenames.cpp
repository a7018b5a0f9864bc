// (being written)
#include "internal/ui/server.h"
#include "internal/ui/store.h"

namespace brivanta::ui {

Response Server::apiHueNames(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiHueRename(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiHuePower(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

}  // namespace brivanta::ui
