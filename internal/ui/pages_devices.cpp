// The devices page and network discovery.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::devicesPage(const Request& req) { return notBuilt(req); }
Response Server::discoveredPart(const Request& req) { return notBuilt(req); }
Response Server::discoverPost(const Request& req) { return notBuilt(req); }

std::optional<discView> Server::discViewOf(const std::optional<Discovery>&) const { return std::nullopt; }

}  // namespace brivanta::ui
