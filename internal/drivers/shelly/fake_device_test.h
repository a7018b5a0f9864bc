#pragma once
// An in-process Shelly for the package's tests: a first-generation or a
// later device on loopback that keeps its relays, light and cover, asks for
// a password as configured (Basic, or digest with its algorithm and qop) and
// records every request. Tests only.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/http/test_server.h"

namespace brivanta::drivers::shelly::testing {

using platform::http::ServerRequest;
using platform::http::ServerResponse;

class fakeDevice {
 public:
  // gen 1, or 2 and later.
  explicit fakeDevice(int gen) : gen_(gen) {
    server_ = platform::http::testing::TestServer::Start([this](const ServerRequest& r) { return serve(r); });
  }

  // "127.0.0.1:PORT".
  std::string Host() const { return fmt::format("127.0.0.1:{}", server_->Port()); }
  std::vector<ServerRequest> Requests() const { return server_->Requests(); }

  // Every answer but /shelly asks for this challenge until a request carries
  // an Authorization header (any is taken when accept is true, none else).
  void Challenge(std::string challenge, bool accept = true, bool shellyToo = false) {
    std::lock_guard lk(mu_);
    challenge_ = std::move(challenge);
    accept_ = accept;
    shellyToo_ = shellyToo;
  }
  // The body answered for path, replacing the default.
  void Answer(const std::string& path, int status, std::string body) {
    std::lock_guard lk(mu_);
    answers_[path] = {status, std::move(body)};
  }

 private:
  ServerResponse serve(const ServerRequest& r) {
    std::lock_guard lk(mu_);
    const bool guarded = !challenge_.empty() && (r.path != "/shelly" || shellyToo_);
    if (guarded && (r.Header("Authorization").empty() || !accept_)) {
      ServerResponse resp = ServerResponse::Text(401, "401 Unauthorized");
      resp.SetHeader("WWW-Authenticate", challenge_);
      return resp;
    }
    if (auto it = answers_.find(r.path); it != answers_.end()) return json(it->second.first, it->second.second);
    if (r.path == "/shelly") {
      return json(200, gen_ < 2 ? R"({"type":"SHSW-25","mac":"A4:CF:12:F4:5B:01","auth":false,"fw":"20230913-112003/v1.14.0-gcb84623","name":"Hall"})"
                                : R"({"name":"Kitchen","id":"shellyplus2pm-a8032ab12345","mac":"A8032AB12345","model":"SNSW-102P16EU","gen":2,"fw_id":"20231107-162425/1.0.8-g","ver":"1.0.8","app":"Plus2PM","auth_en":false})");
    }
    if (r.path == "/status") {
      return json(200, R"({"relays":[{"ison":true},{"ison":false}],"meters":[{"power":0}]})");
    }
    if (r.path == "/rpc/Shelly.GetStatus") {
      return json(200, R"({"sys":{"uptime":5},"input:0":{"state":false},"switch:1":{"id":1,"output":false},"switch:0":{"id":0,"output":true,"apower":3.5}})");
    }
    return json(200, "{}");
  }
  static ServerResponse json(int status, std::string body) {
    ServerResponse resp;
    resp.status = status;
    resp.body = std::move(body);
    resp.SetHeader("Content-Type", "application/json");
    return resp;
  }

  const int gen_;
  mutable std::mutex mu_;
  std::string challenge_;  // guarded by mu_
  bool accept_ = true;
  bool shellyToo_ = false;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::unique_ptr<platform::http::testing::TestServer> server_;  // last: stops before the rest goes
};

}  // namespace brivanta::drivers::shelly::testing
