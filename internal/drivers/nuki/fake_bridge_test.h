#pragma once
// A Nuki Bridge for the package's tests, on 127.0.0.1 at a free port and
// reached as port 8080 (or any port) of any address through the client Via
// gives. Every request but "/auth" must carry ts, rnr and hash, and the hash
// must be the SHA-256 of "ts,rnr,token" (401 otherwise); "/auth" gives the
// token while the button was pressed (403 before). "/list" answers the
// devices set; each "/lockAction" is recorded as its query. A path may be
// made slow: its answer then comes only after the time set.
//
// Thread-safety: every method may be called from any task.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/hash.h"
#include "platform/hex.h"
#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::nuki::testing {

namespace http = platform::http;

class fakeBridge {
 public:
  explicit fakeBridge(std::int64_t hardwareID = 12345678, std::string token = "nuk1tok")
      : hw_(hardwareID), token_(std::move(token)) {
    srv_ = http::testing::TestServer::Start([this](const http::ServerRequest& r) { return answer(r); });
  }
  [[nodiscard]] std::string Route(const std::string& host, int port = 8080) const {
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return h + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(srv_->Port());
  }
  // The port it listens on at 127.0.0.1, for the package's own client.
  [[nodiscard]] int Port() const { return srv_->Port(); }
  void Press(bool on = true) { std::lock_guard lk(mu_); pressed_ = on; }
  void SetList(nlohmann::json l) { std::lock_guard lk(mu_); list_ = std::move(l); }
  void Override(const std::string& path, int status, std::string body) {
    std::lock_guard lk(mu_);
    overrides_[path] = {status, std::move(body)};
  }
  // The answers to path come after this long, as from a busy bridge.
  void Slow(const std::string& path, std::chrono::milliseconds after) {
    std::lock_guard lk(mu_);
    slow_[path] = after;
  }
  [[nodiscard]] std::vector<std::string> Actions() const { std::lock_guard lk(mu_); return actions_; }
  [[nodiscard]] std::vector<http::ServerRequest> Requests() const { return srv_->Requests(); }
  [[nodiscard]] int Refused() const { std::lock_guard lk(mu_); return refused_; }

 private:
  static std::map<std::string, std::string> query(const std::string& raw) {
    std::map<std::string, std::string> q;
    std::size_t from = 0;
    while (from <= raw.size() && !raw.empty()) {
      const auto amp = raw.find('&', from);
      const std::string part = raw.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
      const auto eq = part.find('=');
      std::string v = eq == std::string::npos ? "" : part.substr(eq + 1);
      for (std::size_t i; (i = v.find("%3A")) != std::string::npos;) v.replace(i, 3, ":");
      q[part.substr(0, eq)] = v;
      if (amp == std::string::npos) break;
      from = amp + 1;
    }
    return q;
  }
  http::ServerResponse json(const nlohmann::json& j) {
    return http::ServerResponse{200, {{"Content-Type", "application/json"}}, j.dump()};
  }
  http::ServerResponse answer(const http::ServerRequest& r) {
    std::chrono::milliseconds after{0};
    {
      std::lock_guard lk(mu_);
      if (auto s = slow_.find(r.path); s != slow_.end()) after = s->second;
    }
    // The bridge's own time, not a wait for anything the test does.
    if (after.count() > 0) (void)platform::SystemClock().Sleep(platform::Context::Background(), after);
    std::lock_guard lk(mu_);
    if (auto o = overrides_.find(r.path); o != overrides_.end()) return {o->second.first, {}, o->second.second};
    if (r.path == "/auth") {
      if (!pressed_) return http::ServerResponse::Text(403, "");
      return json({{"token", token_}, {"success", true}});
    }
    auto q = query(r.raw_query);
    const std::string text = q["ts"] + "," + q["rnr"] + "," + token_;
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    if (q["hash"] != platform::HexEncode(platform::Sha256Sum(std::span<const std::uint8_t>(p, text.size())))) {
      ++refused_;
      return http::ServerResponse::Text(401, "");
    }
    if (r.path == "/info") {
      return json({{"bridgeType", 1}, {"ids", {{"hardwareId", hw_}, {"serverId", 1}}},
                   {"versions", {{"firmwareVersion", "2.14.3"}}}, {"uptime", 5}});
    }
    if (r.path == "/list") return json(list_);
    if (r.path == "/lockAction") {
      actions_.push_back("action=" + q["action"] + " deviceType=" + q["deviceType"] + " nukiId=" + q["nukiId"] +
                         " nowait=" + q["nowait"]);
      return json({{"success", true}});
    }
    return http::ServerResponse::Text(404, "");
  }

  mutable std::mutex mu_;
  std::int64_t hw_;
  std::string token_;
  bool pressed_ = false;
  int refused_ = 0;
  nlohmann::json list_ = nlohmann::json::array();
  std::map<std::string, std::pair<int, std::string>> overrides_;
  std::map<std::string, std::chrono::milliseconds> slow_;
  std::vector<std::string> actions_;
  std::unique_ptr<http::testing::TestServer> srv_;  // last: stopped first
};

inline std::unique_ptr<http::Client> Via(std::vector<std::string> routes) {
  return std::make_unique<http::Client>(http::ClientOptions{.timeout = std::chrono::seconds(5), .tls = {},
                                                            .https_only = false, .max_redirects = 0,
                                                            .proxy = http::Proxy::kNone,
                                                            .connect_to = std::move(routes)});
}

// A lock's list entry.
inline nlohmann::json lockEntry(std::int64_t id, std::int64_t type, std::string name, nlohmann::json state) {
  nlohmann::json e = {{"nukiId", id}, {"deviceType", type}, {"name", std::move(name)}, {"firmwareVersion", "3.5.6"}};
  if (!state.is_null()) e["lastKnownState"] = std::move(state);
  return e;
}

}  // namespace brivanta::drivers::nuki::testing
