#pragma once
// A Nanoleaf controller for the package's tests: pairing ("/api/v1/new",
// answered only while pairing is set), the description ("/api/v1/<token>/")
// and state writes, on 127.0.0.1 at a free port, over the platform's test
// server. A request with another token is refused with 401, as the
// controller does. Clients reach it as 10.0.0.40 and 10.0.0.41 port 16021
// through HTTP().
//
// Thread-safety: the fields are guarded by mu; the server answers on its own
// tasks.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::nanoleaf::testing {

// A Shapes controller's description, as it gives it (panel layout and
// effects trimmed).
inline constexpr const char* kShapesInfo =
    R"({"name":"Shapes 4F2A","serialNo":"S19124C8036","manufacturer":"Nanoleaf","firmwareVersion":"9.2.4",)"
    R"("hardwareVersion":"1.2-4","model":"NL42","cloudHash":{},"discovery":{},"effects":{"effectsList":["Fireplace"],)"
    R"("select":"Fireplace"},"firmwareUpgrade":{},"panelLayout":{"globalOrientation":{"value":0,"max":360,"min":0}},)"
    R"("schedules":{},"state":{"brightness":{"value":60,"max":100,"min":0},"colorMode":"ct",)"
    R"("ct":{"value":4000,"max":6500,"min":1200},"hue":{"value":30,"max":360,"min":0},)"
    R"("on":{"value":true},"sat":{"value":40,"max":100,"min":0}}})";

// The token the fake hands out.
inline constexpr const char* kToken = "s3cr3tT0kenAbCdEf0123456789xyzW";

class fakeController {
 public:
  fakeController() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      return answer(r);
    });
    http_ = std::make_unique<platform::http::Client>(platform::http::ClientOptions{
        .timeout = std::chrono::seconds(5), .tls = {}, .https_only = false, .max_redirects = 0,
        .proxy = platform::http::Proxy::kNone, .connect_to = {Route("10.0.0.40"), Route("10.0.0.41")}});
  }

  // A connect_to route that sends port 16021 of ip to the fake.
  [[nodiscard]] std::string Route(const char* ip) const {
    return std::string(ip) + ":16021:127.0.0.1:" + std::to_string(srv_->Port());
  }

  // The client that reaches the fake as 10.0.0.40 and 10.0.0.41.
  [[nodiscard]] const platform::http::Client* HTTP() const { return http_.get(); }

  // Guarded by mu.
  std::mutex mu;
  bool pairing = true;
  std::string token = kToken;  // what pairing hands out and requests must carry
  nlohmann::json info = nlohmann::json::parse(kShapesInfo);
  std::optional<platform::http::ServerResponse> override;  // every answer but pairing's, when set
  std::optional<platform::http::ServerResponse> pairAnswer;  // pairing's, when set
  std::vector<nlohmann::json> puts;
  int requests = 0;

  [[nodiscard]] std::vector<nlohmann::json> Puts() {
    std::lock_guard lk(mu);
    return puts;
  }
  [[nodiscard]] int Requests() {
    std::lock_guard lk(mu);
    return requests;
  }

 private:
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    ++requests;
    if (r.method == "POST" && r.path == "/api/v1/new") {
      if (pairAnswer) return *pairAnswer;
      if (!pairing) return {403, {}, ""};
      return {200, {}, nlohmann::json{{"auth_token", token}}.dump()};
    }
    if (override) return *override;
    const std::string base = "/api/v1/" + token;
    if (!r.path.starts_with("/api/v1/") || r.path.substr(0, base.size()) != base) return {401, {}, ""};
    if (r.method == "GET" && r.path == base + "/") return {200, {}, info.dump()};
    if (r.method == "PUT" && r.path == base + "/state" && r.Header("Content-Type") == "application/json") {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object()) return {400, {}, ""};
      puts.push_back(body);
      for (const auto& [k, v] : body.items()) info["state"][k]["value"] = v["value"];
      return {204, {}, ""};
    }
    return {404, {}, ""};
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;
  std::unique_ptr<platform::http::Client> http_;
};

}  // namespace brivanta::drivers::nanoleaf::testing
