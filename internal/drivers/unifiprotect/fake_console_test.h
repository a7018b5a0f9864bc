#pragma once
// An in-process UniFi OS console for the package's tests: HTTPS on loopback
// with a fresh self-signed certificate, a local user, a session cookie per
// sign-in, and the bootstraps a test scripts. Tests only.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/http/test_server.h"
#include "platform/json.h"

namespace brivanta::drivers::unifiprotect::testing {

using platform::http::ServerRequest;
using platform::http::ServerResponse;

class fakeConsole {
 public:
  // keepAlive: connections stay open for the client's next request, as a
  // console's do.
  explicit fakeConsole(bool keepAlive = false) {
    server_ = platform::http::testing::TestServer::Start([this](const ServerRequest& r) { return serve(r); },
                                                         {.tls = true, .keep_alive = keepAlive});
  }
  [[nodiscard]] platform::http::testing::TestServer& Server() const { return *server_; }

  // "127.0.0.1:PORT".
  [[nodiscard]] std::string Addr() const { return fmt::format("127.0.0.1:{}", server_->Port()); }
  // The SHA-256 of its certificate, lower-case hex.
  [[nodiscard]] const std::string& Pin() const { return server_->Pin(); }
  [[nodiscard]] std::vector<ServerRequest> Requests() const { return server_->Requests(); }
  [[nodiscard]] std::vector<ServerRequest> Requests(std::string_view path) const {
    std::vector<ServerRequest> out;
    for (auto& r : Requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // The bootstrap answered from now on.
  void SetBootstrap(std::string body) {
    std::lock_guard lk(mu_);
    bootstrap_ = std::move(body);
  }
  // Answers queued ahead of the model's, for one path each, in order.
  void Script(std::string path, ServerResponse r) {
    std::lock_guard lk(mu_);
    script_.emplace_back(std::move(path), std::move(r));
  }
  // Every session so far is forgotten: the next read answers 401.
  void Expire() {
    std::lock_guard lk(mu_);
    ++session_;
  }

  // The next n bootstrap reads are answered only once all n have come in,
  // so each of them holds a connection of its own meanwhile.
  void HoldReads(int n) {
    std::lock_guard lk(gateMu_);
    held_ = n;
    arrived_ = 0;
  }

  std::string Username = "admin";
  std::string Password = "console-pw";
  std::string CSRF = "csrf-1";

 private:
  void gate() {
    std::unique_lock lk(gateMu_);
    if (held_ == 0) return;
    if (++arrived_ >= held_) {
      held_ = 0;
      gateOpen_.notify_all();
      return;
    }
    // Bounded only so that a failing test ends rather than hangs.
    (void)gateOpen_.wait_for(lk, std::chrono::seconds(30), [this] { return held_ == 0; });
  }

  ServerResponse serve(const ServerRequest& r) {
    if (r.path == "/proxy/protect/api/bootstrap") gate();
    std::lock_guard lk(mu_);
    for (auto it = script_.begin(); it != script_.end(); ++it) {
      if (it->first == r.path) {
        ServerResponse resp = std::move(it->second);
        script_.erase(it);
        return resp;
      }
    }
    if (r.method == "POST" && r.path == "/api/auth/login") {
      auto j = platform::json::Parse(r.body);
      if (!j || (*j)["username"] != Username || (*j)["password"] != Password || (*j)["rememberMe"] != true) {
        return ServerResponse::Text(401, "{}");
      }
      ++session_;
      ServerResponse resp = ServerResponse::Text(200, "{}");
      resp.headers.emplace_back("Set-Cookie", "TOKEN=stale; Path=/");
      resp.headers.emplace_back("Set-Cookie", fmt::format("TOKEN=tok-{}; Path=/; HttpOnly", session_));
      resp.headers.emplace_back("X-CSRF-Token", CSRF);
      return resp;
    }
    if (r.method == "GET" && r.path == "/proxy/protect/api/bootstrap") {
      if (r.Header("Cookie") != fmt::format("TOKEN=tok-{}", session_)) return ServerResponse::Text(401, "{}");
      ServerResponse resp = ServerResponse::Text(200, bootstrap_);
      resp.SetHeader("Content-Type", "application/json");
      return resp;
    }
    return ServerResponse::Text(404, "{}");
  }

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::string bootstrap_ = R"({"nvr":{"id":"n1","name":"Dream Machine","mac":"aa"},"cameras":[]})";
  std::deque<std::pair<std::string, ServerResponse>> script_;
  int session_ = 0;
  std::mutex gateMu_;
  std::condition_variable gateOpen_;
  int held_ = 0, arrived_ = 0;  // guarded by gateMu_
  std::unique_ptr<platform::http::testing::TestServer> server_;  // last: stops before the rest goes
};

}  // namespace brivanta::drivers::unifiprotect::testing
