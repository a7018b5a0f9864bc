// The devices page and network discovery.
#include "internal/ui/server.h"

#include <algorithm>

namespace brivanta::ui {

Response Server::devicesPage(const Request& req) { return notBuilt(req); }
Response Server::discoveredPart(const Request& req) { return notBuilt(req); }
Response Server::discoverPost(const Request& req) { return notBuilt(req); }

std::optional<discView> Server::discViewOf(const std::optional<Discovery>& d) const {
  if (!d) return std::nullopt;
  discView v;
  v.Disc = *d;
  for (const auto& e : d->Devices) {
    switch (e.Status) {
      case discover::Status::kBridged:
        // The helper's own bridge, seen advertising itself, is counted, not listed.
        if (e.Key.starts_with("hap:") && e.Brand == "Brivanta") {
          ++v.Own;
        } else {
          v.Ours.push_back(e);
        }
        break;
      case discover::Status::kCanBridge:
      case discover::Status::kNeedsAccount: {
        const Integration* by = nullptr;
        if (!e.Driver.empty()) {
          for (const auto& in : cfg_.Integrations) {
            if (std::find(in.Drivers.begin(), in.Drivers.end(), e.Driver) != in.Drivers.end()) {
              by = &in;
              break;
            }
          }
        }
        if (by) {
          v.Found.push_back(foundDevice{e, by});
        } else {
          v.Rest.push_back(e);
        }
        break;
      }
      case discover::Status::kPairDirectly:
        v.Direct.push_back(e);
        break;
      default:
        v.Rest.push_back(e);
        break;
    }
  }
  return v;
}

std::string Server::statusText(discover::Status s) {
  switch (s) {
    case discover::Status::kBridged: return "in Brivanta";
    case discover::Status::kInHome: return "in Home";
    case discover::Status::kCanBridge: return "can add";
    case discover::Status::kOtherHome: return "another home";
    case discover::Status::kUnsupported: return "not supported";
    case discover::Status::kNeedsAccount: return "needs account";
    case discover::Status::kPairDirectly: return "add in Home";
  }
  return std::string(discover::statusText(s));
}

}  // namespace brivanta::ui
