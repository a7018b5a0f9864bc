// The pairing page.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::pairPage(const Request& req) { return notBuilt(req); }
Response Server::pairReveal(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::pairedPart(const Request& req) { return notBuilt(req); }

View Server::pairedData(bool) const { return View(); }

}  // namespace brivanta::ui
