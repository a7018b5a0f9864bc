#pragma once
// An Elgato device for the package's tests: "/elgato/accessory-info",
// "/elgato/lights" and changes PUT to it, on 127.0.0.1 at a free port, over
// the platform's test server. A change sets the members it carries on the
// lights it lists, as a device does; every change is kept for the test to
// read. Clients reach it as 10.0.0.30 and 10.0.0.31 port 9123 through
// HTTP(), which routes those to it.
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

namespace brivanta::drivers::elgato::testing {

// A Key Light's answers, as it gives them.
inline constexpr const char* kKeyLightInfo =
    R"({"productName":"Elgato Key Light","hardwareBoardType":53,"hardwareRevision":"1.0","macAddress":)"
    R"("3C:6A:9D:12:34:56","firmwareBuildNumber":218,"firmwareVersion":"1.0.3","serialNumber":"BW33J1A02345",)"
    R"("displayName":"Desk key","features":["lights"],"wifi-info":{"ssid":"home","frequencyMHz":2400,"rssi":-48}})";
inline constexpr const char* kKeyLightLights =
    R"({"numberOfLights":1,"lights":[{"on":1,"brightness":40,"temperature":213}]})";

class fakeLight {
 public:
  fakeLight() {
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) {
      return answer(r);
    });
    http_ = std::make_unique<platform::http::Client>(platform::http::ClientOptions{
        .timeout = std::chrono::seconds(5), .tls = {}, .https_only = false, .max_redirects = 0,
        .proxy = platform::http::Proxy::kNone,
        .connect_to = {route("10.0.0.30"), route("10.0.0.31")}});
  }

  // The client that reaches the fake as 10.0.0.30 and 10.0.0.31.
  [[nodiscard]] const platform::http::Client* HTTP() const { return http_.get(); }

  // Guarded by mu.
  std::mutex mu;
  nlohmann::json info = nlohmann::json::parse(kKeyLightInfo);
  nlohmann::json lights = nlohmann::json::parse(kKeyLightLights);
  std::optional<platform::http::ServerResponse> override;  // every answer, when set
  std::optional<platform::http::ServerResponse> lightsOverride;  // the lights' answers, when set
  std::vector<nlohmann::json> puts;

  [[nodiscard]] std::vector<nlohmann::json> Puts() {
    std::lock_guard lk(mu);
    return puts;
  }

 private:
  std::string route(const char* ip) const { return std::string(ip) + ":9123:127.0.0.1:" + std::to_string(srv_->Port()); }

  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    if (override) return *override;
    if (r.method == "GET" && r.path == "/elgato/accessory-info") return {200, {}, info.dump()};
    if (r.path == "/elgato/lights" && lightsOverride) return *lightsOverride;
    if (r.method == "GET" && r.path == "/elgato/lights") return {200, {}, lights.dump()};
    if (r.method == "PUT" && r.path == "/elgato/lights" && r.Header("Content-Type") == "application/json") {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body["lights"].is_array()) return {400, {}, "Bad Request"};
      puts.push_back(body);
      for (std::size_t i = 0; i < body["lights"].size() && i < lights["lights"].size(); ++i) {
        for (const auto& [k, v] : body["lights"][i].items()) lights["lights"][i][k] = v;
      }
      return {200, {}, lights.dump()};
    }
    return {404, {}, "Not Found"};
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;
  std::unique_ptr<platform::http::Client> http_;
};

}  // namespace brivanta::drivers::elgato::testing
