// The editor of the bridge folder's JSON files.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::filePage(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::filePost(const Request& req, const PathValues&) { return notBuilt(req); }

}  // namespace brivanta::ui
