// (being written)
#include "internal/ui/server.h"
#include "internal/ui/store.h"

namespace brivanta::ui {

Response Server::apiAddList(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiAddStart(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiAddStep(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiAddCancel(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

}  // namespace brivanta::ui
