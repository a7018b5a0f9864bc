// (being written)
#include "internal/ui/server.h"
#include "internal/ui/store.h"

namespace brivanta::ui {

Response Server::appPair(const Request& req, const PathValues&) { return notBuilt(req); }

Response Server::appSignIn(const Request& req, const PathValues&) { return notBuilt(req); }

Response Server::appUnpair(const Request& req, const PathValues&) { return notBuilt(req); }

}  // namespace brivanta::ui
