#pragma once
// A Bond Bridge for the package's tests, on 127.0.0.1 at a free port and
// reached as port 80 of any address through the client Via gives: its
// version, its token (given out while it is not locked), its devices with
// their state, and the actions it was sent, each recorded as
// "<id> <action> <body>". Every request but the version and the token wants
// the token in "BOND-Token" (401 without it).
//
// Thread-safety: every method may be called from any task; the bridge
// answers on the test server's tasks.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::bond::testing {

namespace http = platform::http;

class fakeBridge {
 public:
  explicit fakeBridge(std::string bondID = "ZZBL12345", std::string token = "t0ken/9")
      : bondID_(std::move(bondID)), token_(std::move(token)) {
    srv_ = http::testing::TestServer::Start([this](const http::ServerRequest& r) { return answer(r); });
  }

  [[nodiscard]] int Port() const { return srv_->Port(); }
  // The route of host:80 to this bridge, for a client's connect_to.
  [[nodiscard]] std::string Route(const std::string& host) const {
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return h + ":80:127.0.0.1:" + std::to_string(srv_->Port());
  }

  void SetLocked(bool l) { std::lock_guard lk(mu_); locked_ = l; }
  void SetModel(std::string m) { std::lock_guard lk(mu_); model_ = std::move(m); }
  // A raw answer for one path (any status), in place of the bridge's own.
  void Override(const std::string& path, int status, std::string body) {
    std::lock_guard lk(mu_);
    overrides_[path] = {status, std::move(body)};
  }
  void AddDevice(const std::string& id, nlohmann::json info, nlohmann::json state = nlohmann::json::object(),
                 nlohmann::json props = nlohmann::json::object()) {
    std::lock_guard lk(mu_);
    devices_[id] = {std::move(info), std::move(state), std::move(props)};
  }
  void SetState(const std::string& id, nlohmann::json state) {
    std::lock_guard lk(mu_);
    devices_[id].state = std::move(state);
  }
  [[nodiscard]] std::vector<std::string> Actions() const {
    std::lock_guard lk(mu_);
    return actions_;
  }
  [[nodiscard]] int Count(const std::string& path) const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& p : paths_) n += p == path ? 1 : 0;
    return n;
  }
  [[nodiscard]] std::vector<http::ServerRequest> Requests() const { return srv_->Requests(); }

 private:
  struct dev {
    nlohmann::json info, state, props;
  };
  http::ServerResponse json(int status, const nlohmann::json& j) {
    return http::ServerResponse{status, {{"Content-Type", "application/json"}}, j.dump()};
  }
  http::ServerResponse answer(const http::ServerRequest& r) {
    std::lock_guard lk(mu_);
    paths_.push_back(r.path);
    if (auto o = overrides_.find(r.path); o != overrides_.end()) {
      return http::ServerResponse{o->second.first, {}, o->second.second};
    }
    if (r.path == "/v2/sys/version") {
      return json(200, {{"target", "zermatt"}, {"fw_ver", "v2.10.8"}, {"bondid", bondID_}, {"make", "Olibra"},
                        {"model", model_}});
    }
    if (r.path == "/v2/token") {
      if (locked_) return json(200, {{"locked", 1}});
      return json(200, {{"locked", 0}, {"token", token_}});
    }
    if (r.Header("BOND-Token") != token_) return json(401, {{"_error_msg", "bad token"}});
    if (r.path == "/v2/devices") {
      nlohmann::json j = {{"_", "7fc1e84b"}};
      for (const auto& [id, d] : devices_) j[id] = {{"_", "x"}};
      return json(200, j);
    }
    const std::string prefix = "/v2/devices/";
    if (!r.path.starts_with(prefix)) return json(404, {});
    std::string rest = r.path.substr(prefix.size());
    const auto slash = rest.find('/');
    const std::string id = rest.substr(0, slash);
    auto it = devices_.find(id);
    if (it == devices_.end()) return json(404, {});
    if (slash == std::string::npos) return json(200, it->second.info);
    const std::string tail = rest.substr(slash + 1);
    if (tail == "state") return json(200, it->second.state);
    if (tail == "properties") return json(200, it->second.props);
    if (tail.starts_with("actions/") && r.method == "PUT") {
      actions_.push_back(id + " " + tail.substr(8) + " " + r.body);
      return json(200, nlohmann::json::object());
    }
    return json(404, {});
  }

  mutable std::mutex mu_;
  std::string bondID_, token_, model_ = "BD-1000";
  bool locked_ = false;
  std::map<std::string, dev> devices_;
  std::map<std::string, std::pair<int, std::string>> overrides_;
  std::vector<std::string> actions_, paths_;
  std::unique_ptr<http::testing::TestServer> srv_;  // last: stopped first
};

// The route of host:80 to a port nothing listens on.
inline std::string Gone(const std::string& host) {
  int port = 0;
  {
    auto srv = http::testing::TestServer::Start([](const http::ServerRequest&) { return http::ServerResponse{}; });
    port = srv->Port();
  }
  return host + ":80:127.0.0.1:" + std::to_string(port);
}

// A client of the local network whose requests for each route's host reach
// its bridge.
inline std::unique_ptr<http::Client> Via(std::vector<std::string> routes) {
  return std::make_unique<http::Client>(http::ClientOptions{.timeout = std::chrono::seconds(5), .tls = {},
                                                            .https_only = false, .max_redirects = 0,
                                                            .proxy = http::Proxy::kNone,
                                                            .connect_to = std::move(routes)});
}

}  // namespace brivanta::drivers::bond::testing
