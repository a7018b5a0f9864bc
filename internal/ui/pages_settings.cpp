// The settings page and the first-run wizard.
#include "internal/ui/server.h"

namespace brivanta::ui {

Response Server::wizardPage(const Request& req) { return notBuilt(req); }
Response Server::wizardPost(const Request& req) { return notBuilt(req); }
Response Server::settingsPage(const Request& req) { return notBuilt(req); }
Response Server::settingsPost(const Request& req) { return notBuilt(req); }

std::pair<Values, bool> Server::next() const { return {cfg_.Running, false}; }
Server::linkFunc Server::settingsLinks() const {
  return [](const std::string&, const std::string&, const std::string&, const std::string&) { return std::string(); };
}

}  // namespace brivanta::ui
