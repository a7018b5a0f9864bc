// The add-a-device pages.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::addPage(const Request& req) { return notBuilt(req); }
Response Server::addForm(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::addPost(const Request& req, const PathValues&) { return notBuilt(req); }
Response Server::addFoundPart(const Request& req) { return notBuilt(req); }
Response Server::addMakersPart(const Request& req) { return notBuilt(req); }

}  // namespace brivanta::ui
