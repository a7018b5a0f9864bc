// The snapshot pages.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::snapshotPage(const Request& req) { return notBuilt(req); }
Response Server::snapshotDownload(const Request& req) { return notBuilt(req); }
Response Server::snapshotRestore(const Request& req) { return notBuilt(req); }
Response Server::snapshotCancel(const Request& req) { return notBuilt(req); }

}  // namespace brivanta::ui
