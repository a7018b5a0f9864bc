#pragma once
// A PowerView hub for the package's tests, on 127.0.0.1 at a free port and
// reached as port 80 of any address through the client Via gives: a
// generation 2 hub or a generation 3 gateway with the shades set, answering
// their identity and list paths, recording each move as "<path> <body>";
// a raw answer may replace any path's, and any path may be made slow.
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
#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::powerview::testing {

namespace http = platform::http;

class fakeHub {
 public:
  // gen 2: serial and base64 name in "/api/userdata"; gen 3: "/gateway/info".
  fakeHub(int gen, std::string serial, std::string name64 = "")
      : gen_(gen), serial_(std::move(serial)), name64_(std::move(name64)) {
    srv_ = http::testing::TestServer::Start([this](const http::ServerRequest& r) { return answer(r); });
  }
  [[nodiscard]] std::string Route(const std::string& host) const {
    const std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return h + ":80:127.0.0.1:" + std::to_string(srv_->Port());
  }
  // The list's raw shades (the generation's own shape).
  void SetShades(nlohmann::json list) { std::lock_guard lk(mu_); shades_ = std::move(list); }
  void Override(const std::string& path, int status, std::string body) {
    std::lock_guard lk(mu_);
    overrides_[path] = {status, std::move(body)};
  }
  // The answers to path come after this long, as from a hub busy with its radio.
  void Slow(const std::string& path, std::chrono::milliseconds after) {
    std::lock_guard lk(mu_);
    slow_[path] = after;
  }
  void Clear(const std::string& path) { std::lock_guard lk(mu_); overrides_.erase(path); }
  [[nodiscard]] std::vector<std::string> Moves() const { std::lock_guard lk(mu_); return moves_; }
  [[nodiscard]] std::vector<std::string> Paths() const { std::lock_guard lk(mu_); return paths_; }

 private:
  http::ServerResponse json(const nlohmann::json& j) {
    return http::ServerResponse{200, {{"Content-Type", "application/json"}}, j.dump()};
  }
  http::ServerResponse answer(const http::ServerRequest& r) {
    std::chrono::milliseconds after{0};
    {
      std::lock_guard lk(mu_);
      if (auto s = slow_.find(r.path); s != slow_.end()) after = s->second;
    }
    // The hub's own time, not a wait for anything the test does.
    if (after.count() > 0) (void)platform::SystemClock().Sleep(platform::Context::Background(), after);
    std::lock_guard lk(mu_);
    paths_.push_back(r.target);
    if (auto o = overrides_.find(r.path); o != overrides_.end()) return {o->second.first, {}, o->second.second};
    const nlohmann::json fw = {{"mainProcessor", {{"revision", 2}, {"subRevision", 0}, {"build", 395}}}};
    if (gen_ == 3 && r.path == "/gateway/info") return json({{"serialNumber", serial_}, {"firmware", fw}});
    if (gen_ == 2 && r.path == "/api/userdata") {
      return json({{"userData", {{"serialNumber", serial_}, {"hubName", name64_}, {"firmware", fw}}}});
    }
    if (gen_ == 2 && r.path == "/api/shades" && r.method == "GET") return json({{"shadeData", shades_}});
    if (gen_ == 3 && r.path == "/home/shades") return json(shades_);
    if (r.method == "PUT") {
      moves_.push_back(r.target + " " + r.body);
      return json(nlohmann::json::object());
    }
    return http::ServerResponse::Text(404, "no");
  }

  mutable std::mutex mu_;
  int gen_;
  std::string serial_, name64_;
  nlohmann::json shades_ = nlohmann::json::array();
  std::map<std::string, std::pair<int, std::string>> overrides_;
  std::map<std::string, std::chrono::milliseconds> slow_;
  std::vector<std::string> moves_, paths_;
  std::unique_ptr<http::testing::TestServer> srv_;  // last: stopped first
};

inline std::unique_ptr<http::Client> Via(std::vector<std::string> routes) {
  return std::make_unique<http::Client>(http::ClientOptions{.timeout = std::chrono::seconds(5), .tls = {},
                                                            .https_only = false, .max_redirects = 0,
                                                            .proxy = http::Proxy::kNone,
                                                            .connect_to = std::move(routes)});
}

}  // namespace brivanta::drivers::powerview::testing
