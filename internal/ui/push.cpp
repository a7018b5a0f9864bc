// (being written)
#include "internal/ui/server.h"
#include "internal/ui/store.h"

namespace brivanta::ui {

Response Server::apiPush(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiUnpush(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiPushSchedules(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

Response Server::apiPushSend(const Request& req, const PathValues&, const Sender&) { return notBuilt(req); }

}  // namespace brivanta::ui
