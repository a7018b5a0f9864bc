// The update card's routes.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::updateCheck(const Request& req) { return notBuilt(req); }
Response Server::updatePost(const Request& req) { return notBuilt(req); }

}  // namespace brivanta::ui
