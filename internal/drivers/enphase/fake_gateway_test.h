#pragma once
// An Enphase gateway and the Enlighten cloud for the package's tests, over
// the platform's test server on 127.0.0.1: the gateway answers "/info.xml"
// and "/production.json" (over TLS with a fresh self-signed certificate, or
// plain HTTP), wanting a bearer token for the readings when one is set; the cloud answers the
// sign-in and the token request and hands out tokens that run out when
// told.
//
// Thread-safety: the fields are guarded by mu; the servers answer on their
// own tasks.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/enphase/client.h"
#include "platform/http/test_server.h"
#include "platform/json.h"

namespace brivanta::drivers::enphase::testing {

// A gateway's production.json, trimmed to what is read plus a little more.
inline constexpr const char* kProduction =
    R"({"production":[{"type":"inverters","activeCount":24,"readingTime":1700000000,"wNow":2400,)"
    R"("whLifetime":12000000},{"type":"eim","activeCount":1,"measurementType":"production","wNow":2500.5,)"
    R"("whLifetime":12345678,"varhLeadLifetime":0}],"consumption":[{"type":"eim","activeCount":1,)"
    R"("measurementType":"total-consumption","wNow":800,"whLifetime":9876543},{"type":"eim","activeCount":1,)"
    R"("measurementType":"net-consumption","wNow":-1700,"whLifetime":100}],"storage":[]})";

// A token whose payload says it runs out at exp (standard JWT shape, the
// payload's padding dropped as base64url does).
inline std::string tokenUntil(std::chrono::system_clock::time_point exp, const std::string& tag = "t") {
  const std::string payload = nlohmann::json{{"exp", std::chrono::duration_cast<std::chrono::seconds>(
                                                         exp.time_since_epoch()).count()},
                                             {"tag", tag}}
                                  .dump();
  std::string b = platform::json::Base64({reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!b.empty() && b.back() == '=') b.pop_back();
  return "eyJhbGciOiJFUzI1NiJ9." + b + ".c2ln";
}

class fakeGateway {
 public:
  explicit fakeGateway(bool tls) {
    srv_ = platform::http::testing::TestServer::Start(
        [this](const platform::http::ServerRequest& r) { return answer(r); }, {.tls = tls});
  }
  // "127.0.0.1:PORT", a client's Host.
  [[nodiscard]] std::string Host() const { return "127.0.0.1:" + std::to_string(srv_->Port()); }
  [[nodiscard]] int Port() const { return srv_->Port(); }
  [[nodiscard]] const std::string& Pin() const { return srv_->Pin(); }
  [[nodiscard]] std::vector<platform::http::ServerRequest> Requests() const { return srv_->Requests(); }

  // Guarded by mu.
  std::mutex mu;
  std::string software = "D7.6.175";
  std::string serial = "122233445566";
  std::string production = kProduction;
  std::string token;  // wanted as "Bearer <token>" when not empty

 private:
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    // info.xml is open to all, as on a gateway.
    if (!token.empty() && r.path != "/info.xml" && r.Header("Authorization") != "Bearer " + token) {
      return platform::http::ServerResponse::Text(401, "");
    }
    if (r.path == "/info.xml") {
      return platform::http::ServerResponse::Text(
          200, "<?xml version='1.0' encoding='UTF-8'?>\n<envoy_info>\n  <time>1700000000</time>\n  <device>\n"
               "    <sn>" + serial + "</sn>\n    <pn>800-00654-r08</pn>\n    <software> " + software +
               " </software>\n  </device>\n</envoy_info>\n");
    }
    if (r.path == "/production.json") return platform::http::ServerResponse::Text(200, production);
    return platform::http::ServerResponse::Text(404, "");
  }
  std::unique_ptr<platform::http::testing::TestServer> srv_;
};

class fakeCloud {
 public:
  fakeCloud() {
    srv_ = platform::http::testing::TestServer::Start(
        [this](const platform::http::ServerRequest& r) { return answer(r); }, {.tls = true});
    client = std::make_shared<const platform::http::Client>(platform::http::ClientOptions{
        .timeout = std::chrono::seconds(30), .tls = {.ca_pem = srv_->CertPEM()}, .https_only = true});
  }
  [[nodiscard]] Enlighten At() const {
    return {.LoginURL = srv_->URL() + "/login/login.json", .TokenURL = srv_->URL() + "/tokens"};
  }
  [[nodiscard]] std::vector<platform::http::ServerRequest> Requests() const { return srv_->Requests(); }
  // The sign-ins asked for so far.
  [[nodiscard]] int SignIns() const {
    int n = 0;
    for (const auto& r : srv_->Requests()) n += r.path == "/login/login.json" ? 1 : 0;
    return n;
  }

  std::shared_ptr<const platform::http::Client> client;  // trusts the cloud's certificate
  // Guarded by mu.
  std::mutex mu;
  std::string password = "pw & more";
  std::string issue;       // the token handed out
  int tokenStatus = 200;   // of the token answer

 private:
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    if (r.path == "/login/login.json") {
      if (r.body.find("user%5Bpassword%5D=" + escaped(password)) == std::string::npos) {
        return platform::http::ServerResponse::Text(401, R"({"message":"failure"})");
      }
      return platform::http::ServerResponse::Text(200, R"({"message":"success","session_id":"s-42"})");
    }
    if (r.path == "/tokens") return platform::http::ServerResponse::Text(tokenStatus, "\n" + issue + "\n");
    return platform::http::ServerResponse::Text(404, "");
  }
  static std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) out += c == ' ' ? "+" : c == '&' ? "%26" : std::string(1, c);
    return out;
  }
  std::unique_ptr<platform::http::testing::TestServer> srv_;
};

}  // namespace brivanta::drivers::enphase::testing
