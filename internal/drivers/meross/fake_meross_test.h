#pragma once
// The package's in-process fakes, for its tests only: the maker's cloud on
// loopback HTTPS (a self-signed certificate as the only trusted root, every
// cloud host name routed to it) and one plug on loopback HTTP reached as
// 192.0.2.10 port 80. Both speak the signed messages; each records what it
// was sent.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/meross/cloud.h"
#include "internal/drivers/meross/local.h"
#include "platform/http/client.h"
#include "platform/http/test_server.h"
#include "platform/json.h"

namespace brivanta::drivers::meross::testing {

using platform::http::ServerRequest;
using platform::http::ServerResponse;

inline constexpr const char* kSecret = "Tz4kQ8pLm2Vx7bNc";
inline constexpr const char* kCloudHost = "iot.meross.test";
inline constexpr const char* kPlugIP = "192.0.2.10";

inline ServerResponse jsonAnswer(int status, std::string body) {
  ServerResponse r;
  r.status = status;
  r.body = std::move(body);
  r.SetHeader("Content-Type", "application/json");
  return r;
}

// The cloud: an account (e-mail, password, key, token) and its device list
// (the JSON of "data"). Answers queued with Script go out first, in order.
class fakeCloud {
 public:
  fakeCloud() {
    server_ = platform::http::testing::TestServer::Start(
        [this](const ServerRequest& r) { return serve(r); },
        {.tls = true, .common_name = kCloudHost, .dns_names = {kCloudHost, "eu.meross.test", "evil.example"}});
    platform::http::ClientOptions o;
    o.timeout = std::chrono::seconds(10);
    o.tls.ca_pem = server_->CertPEM();
    o.https_only = true;
    o.proxy = platform::http::Proxy::kNone;
    for (const char* h : {kCloudHost, "eu.meross.test", "evil.example"}) {
      o.connect_to.push_back(fmt::format("{}:443:127.0.0.1:{}", h, server_->Port()));
    }
    http_ = std::make_unique<platform::http::Client>(std::move(o));
  }

  // The settings a client of this cloud needs.
  static CloudSettings Settings() { return {.AppSecret = kSecret, .Host = kCloudHost, .Domain = "", .RootsPEM = ""}; }
  // An HTTP client that trusts the fake and reaches it under every name.
  [[nodiscard]] const platform::http::Client* HTTP() const { return http_.get(); }
  [[nodiscard]] std::vector<ServerRequest> Requests() const { return server_->Requests(); }

  void Script(int status, std::string body) {
    std::lock_guard lk(mu_);
    script_.emplace_back(status, std::move(body));
  }
  void SetDevices(std::string data) {
    std::lock_guard lk(mu_);
    devices_ = std::move(data);
  }

  std::string Email = "me@example.com";
  std::string Password = "hunter22";
  std::string Key = "acct-key-1";

 private:
  ServerResponse serve(const ServerRequest& r) {
    std::lock_guard lk(mu_);
    if (!script_.empty()) {
      auto [status, body] = std::move(script_.front());
      script_.pop_front();
      return jsonAnswer(status, std::move(body));
    }
    auto body = platform::json::Parse(r.body);
    if (!body) return jsonAnswer(400, "{}");
    const std::string params = (*body)["params"];
    const std::string ts = std::to_string((*body)["timestamp"].get<std::int64_t>());
    if ((*body)["sign"] != md5hex(kSecret + ts + (*body)["nonce"].get<std::string>() + params)) {
      return jsonAnswer(200, R"({"apiStatus":1022,"info":"sign error"})");
    }
    auto raw = platform::json::FromBase64(params);
    auto p = platform::json::Parse(std::string(raw->begin(), raw->end()));
    if (r.path == "/v1/Auth/signIn") {
      if ((*p)["email"] != Email || (*p)["password"] != md5hex(Password)) {
        return jsonAnswer(200, R"({"apiStatus":1004,"info":"wrong"})");
      }
      return jsonAnswer(200, fmt::format(R"({{"apiStatus":0,"data":{{"domain":"https://{}","key":"{}","token":"tok-9"}}}})",
                                         kCloudHost, Key));
    }
    if (r.path == "/v1/Device/devList" && r.Header("Authorization") == "Basic tok-9") {
      return jsonAnswer(200, fmt::format(R"({{"apiStatus":0,"data":{}}})", devices_));
    }
    return jsonAnswer(200, R"({"apiStatus":1019,"info":"token"})");
  }

  mutable std::mutex mu_;
  std::deque<std::pair<int, std::string>> script_;  // guarded by mu_
  std::string devices_ = "[]";                      // guarded by mu_
  std::unique_ptr<platform::http::Client> http_;
  std::unique_ptr<platform::http::testing::TestServer> server_;  // last: stops before the rest goes
};

// One plug: its key, its answer to "Appliance.System.All" (the "all"
// object's JSON), and what it was told. A message whose signature is not
// its key's is refused with code 5000.
class fakePlug {
 public:
  fakePlug() {
    server_ = platform::http::testing::TestServer::Start([this](const ServerRequest& r) { return serve(r); });
    platform::http::ClientOptions o;
    o.timeout = std::chrono::seconds(10);
    o.proxy = platform::http::Proxy::kNone;
    o.connect_to.push_back(fmt::format("{}:80:127.0.0.1:{}", kPlugIP, server_->Port()));
    http_ = std::make_unique<platform::http::Client>(std::move(o));
  }

  [[nodiscard]] const platform::http::Client* HTTP() const { return http_.get(); }
  [[nodiscard]] std::vector<ServerRequest> Requests() const { return server_->Requests(); }
  // The payloads of the SET messages, as JSON text, by namespace.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> Sets() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ServerRequest& r : Requests()) {
      auto j = platform::json::Parse(r.body);
      if (j && (*j)["header"]["method"] == "SET") {
        out.emplace_back((*j)["header"]["namespace"], platform::json::Marshal((*j)["payload"]));
      }
    }
    return out;
  }
  void SetAll(std::string all) {
    std::lock_guard lk(mu_);
    all_ = std::move(all);
  }
  // Answers every message with this body, as it stands.
  void AnswerRaw(int status, std::string body) {
    std::lock_guard lk(mu_);
    raw_ = {status, std::move(body)};
  }

  std::string Key = "acct-key-1";

 private:
  ServerResponse serve(const ServerRequest& r) {
    std::lock_guard lk(mu_);
    if (raw_.first != 0) return jsonAnswer(raw_.first, raw_.second);
    auto j = platform::json::Parse(r.body);
    if (!j) return jsonAnswer(400, "{}");
    const auto& h = (*j)["header"];
    nlohmann::json answer = {{"header", h}};
    if (h["sign"] != Sign(h["messageId"].get<std::string>(), Key, h["timestamp"].get<std::int64_t>())) {
      answer["header"]["method"] = "ERROR";
      answer["payload"] = {{"error", {{"code", 5000}, {"detail", "sign error"}}}};
    } else if (h["method"] == "GET") {
      answer["header"]["method"] = "GETACK";
      answer["payload"] = {{"all", *platform::json::Parse(all_)}};
    } else {
      answer["header"]["method"] = "SETACK";
      answer["payload"] = nlohmann::json::object();
    }
    return jsonAnswer(200, platform::json::Marshal(answer));
  }

  mutable std::mutex mu_;
  std::string all_ = R"({"system":{"hardware":{"uuid":"plug-1","type":"mss110"},"firmware":{"version":"6.1.8"}},
                         "digest":{"togglex":[{"channel":0,"onoff":0}]}})";  // guarded by mu_
  std::pair<int, std::string> raw_{0, ""};  // guarded by mu_
  std::unique_ptr<platform::http::Client> http_;
  std::unique_ptr<platform::http::testing::TestServer> server_;  // last
};

}  // namespace brivanta::drivers::meross::testing
