// The settings page and the first-run wizard.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::wizardPage(const Request& req) { return notBuilt(req); }
Response Server::wizardPost(const Request& req) { return notBuilt(req); }
Response Server::settingsPage(const Request& req) { return notBuilt(req); }
Response Server::settingsPost(const Request& req) { return notBuilt(req); }

}  // namespace brivanta::ui
