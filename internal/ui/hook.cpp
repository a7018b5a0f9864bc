// (being written)
#include "internal/ui/server.h"
#include "internal/ui/store.h"

namespace brivanta::ui {

Response Server::hook(const Request& req, const PathValues&) { return notBuilt(req); }

}  // namespace brivanta::ui
