#pragma once
// The Moen Flo cloud for the package's tests: one HTTPS server on
// 127.0.0.1 answering the three hosts' paths (the settings point all three
// at it). By default it signs in by the legacy scheme and by single sign-on,
// lists one home with the devices set, and keeps each device's valve. A
// test queues answers by "METHOD path" that are given before the default,
// and marks which tokens the API takes (each sign-in's token is taken).
//
// Thread-safety: every member may be used from any task; the server
// answers on its own tasks.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/flo/client.h"
#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::flo::testing {

using platform::http::ServerRequest;
using platform::http::ServerResponse;

class fakeCloud {
 public:
  fakeCloud() {
    server_ = platform::http::testing::TestServer::Start([this](const ServerRequest& r) { return answer(r); },
                                                         {.tls = true});
    http_ = newHTTP(settings(), std::chrono::seconds(30));
  }

  [[nodiscard]] Settings settings() const {
    const std::string host = "127.0.0.1:" + std::to_string(server_->Port());
    return {.API = host,
            .Login = host,
            .TokenHost = host,
            .Origin = "https://app.example.test",
            .ClientID = "abcdefghijklmnopqrstuvwxyz",
            .RootsPEM = server_->CertPEM()};
  }
  [[nodiscard]] std::shared_ptr<const platform::http::Client> http() const { return http_; }

  // Queues one answer for "METHOD path" ahead of the default.
  void queue(const std::string& key, int status, std::string body = "{}") {
    std::lock_guard lk(mu_);
    queued_[key].push_back({status, std::move(body)});
  }
  void setDevice(const std::string& id, nlohmann::json rec) {
    std::lock_guard lk(mu_);
    rec["id"] = id;
    if (!devices_.contains(id)) order_.push_back(id);
    devices_[id] = std::move(rec);
  }
  void revoke(const std::string& token) {
    std::lock_guard lk(mu_);
    valid_.erase(token);
  }
  // How many requests "METHOD path" has had.
  [[nodiscard]] int count(const std::string& key) const {
    std::lock_guard lk(mu_);
    auto it = counts_.find(key);
    return it == counts_.end() ? 0 : it->second;
  }
  [[nodiscard]] std::vector<ServerRequest> requests() const { return server_->Requests(); }
  [[nodiscard]] std::vector<ServerRequest> requests(const std::string& key) const {
    std::vector<ServerRequest> out;
    for (auto& r : server_->Requests()) {
      if (r.method + " " + r.path == key) out.push_back(r);
    }
    return out;
  }

  // Called with "METHOD path" before each answer, outside the fake's lock
  // (a test may block it); set before the first request.
  std::function<void(const std::string& key)> onRequest;

  // The legacy sign-in's "timestamp" (Unix seconds); 0: the system's time.
  // Legacy tokens last lifetime seconds from it; it is SSO's "expires_in".
  std::int64_t legacyStamp = 0;
  std::int64_t lifetime = 3600;

 private:
  struct scripted {
    int status;
    std::string body;
  };

  ServerResponse json(int status, const nlohmann::json& j) {
    ServerResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.body = j.dump();
    return r;
  }

  ServerResponse answer(const ServerRequest& r) {
    const std::string key = r.method + " " + r.path;
    if (onRequest) onRequest(key);
    std::lock_guard lk(mu_);
    ++counts_[key];
    if (auto q = queued_.find(key); q != queued_.end() && !q->second.empty()) {
      scripted s = q->second.front();
      q->second.pop_front();
      ServerResponse out;
      out.status = s.status;
      out.body = s.body;
      return out;
    }
    if (key == "POST /api/v1/users/auth") {
      const std::string tok = "legacy-" + std::to_string(++issued_);
      valid_.insert(tok);
      return json(200, {{"token", tok},
                        {"tokenPayload",
                         {{"user", {{"user_id", "u1"}}},
                          {"timestamp", legacyStamp != 0 ? legacyStamp
                                                         : std::chrono::duration_cast<std::chrono::seconds>(
                                                               std::chrono::system_clock::now().time_since_epoch())
                                                               .count()}}},
                        {"tokenExpiration", lifetime}});
    }
    if (key == "POST /prod/v1/oauth2/token") {
      const std::string tok = "sso-" + std::to_string(++issued_);
      valid_.insert(tok);
      return json(200, {{"access_token", tok}, {"refresh_token", "refresh-" + std::to_string(issued_)},
                        {"expires_in", lifetime}});
    }
    if (!r.path.starts_with("/api/v2/")) return json(404, {{"error", "no such place"}});
    std::string auth = r.Header("Authorization");
    if (auth.starts_with("Bearer ")) auth = auth.substr(7);
    if (!valid_.contains(auth)) return json(401, {{"error", "unauthorized"}});
    if (key == "GET /api/v2/users/me") return json(200, {{"id", "u1"}});
    if (key == "GET /api/v2/users/u1") {
      nlohmann::json devs = nlohmann::json::array();
      for (const auto& id : order_) devs.push_back({{"id", id}, {"macAddress", devices_[id].value("macAddress", "")}});
      return json(200, {{"locations", {{{"id", "home1"}, {"nickname", "Home"}, {"devices", devs}}}}});
    }
    if (key == "POST /api/v2/presence/me") return json(200, nlohmann::json::object());
    if (r.path.starts_with("/api/v2/devices/")) {
      const std::string id = r.path.substr(16);
      auto it = devices_.find(id);
      if (it == devices_.end()) return json(404, {{"error", "no device"}});
      if (r.method == "POST") {
        auto body = nlohmann::json::parse(r.body, nullptr, false);
        const std::string target = body.is_object() && body.contains("valve") ? body["valve"].value("target", "") : "";
        it->second["valve"] = {{"target", target}, {"lastKnown", target}};
      }
      return json(200, it->second);
    }
    return json(404, {{"error", "no such place"}});
  }

  mutable std::mutex mu_;
  std::map<std::string, std::deque<scripted>> queued_;
  std::map<std::string, int> counts_;
  std::map<std::string, nlohmann::json> devices_;
  std::vector<std::string> order_;
  std::set<std::string> valid_;
  int issued_ = 0;
  std::unique_ptr<platform::http::testing::TestServer> server_;
  std::shared_ptr<const platform::http::Client> http_;
};

}  // namespace brivanta::drivers::flo::testing
