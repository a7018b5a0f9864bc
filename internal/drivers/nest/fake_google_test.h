#pragma once
// Google's token endpoint and device API for the package's tests, on
// 127.0.0.1 over plain HTTP: "/token" trades the refresh token "rt-1" (with
// client "cid", secret "csec") for access tokens "at-1", "at-2", ...;
// "/v1/enterprises/p1/devices" lists the devices, "/v1/<device>" reads one,
// and "/v1/<device>:executeCommand" records the command and applies it.
// An access token can be revoked, making the API answer 401.
//
// Thread-safety: every method may be called from any task.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/drivers/nest/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::nest::testing {

inline nlohmann::json thermostat(const std::string& id, const std::string& mode = "HEAT") {
  return {{"name", "enterprises/p1/devices/" + id},
          {"type", "sdm.devices.types.THERMOSTAT"},
          {"traits",
           {{"sdm.devices.traits.Info", {{"customName", ""}}},
            {"sdm.devices.traits.Humidity", {{"ambientHumidityPercent", 44.5}}},
            {"sdm.devices.traits.Temperature", {{"ambientTemperatureCelsius", 22.35}}},
            {"sdm.devices.traits.ThermostatMode", {{"availableModes", {"HEAT", "COOL", "HEATCOOL", "OFF"}}, {"mode", mode}}},
            {"sdm.devices.traits.ThermostatEco", {{"mode", "OFF"}, {"heatCelsius", 15.0}, {"coolCelsius", 28.0}}},
            {"sdm.devices.traits.ThermostatHvac", {{"status", "HEATING"}}},
            {"sdm.devices.traits.ThermostatTemperatureSetpoint", {{"heatCelsius", 20.0}, {"coolCelsius", 24.0}}},
            {"sdm.devices.traits.Settings", {{"temperatureScale", "CELSIUS"}}}}},
          {"parentRelations", {{{"parent", "enterprises/p1/structures/s/rooms/r"}, {"displayName", "Hall"}}}}};
}

class fakeGoogle {
 public:
  fakeGoogle() {
    devices = nlohmann::json::array({thermostat("t1"), {{"name", "enterprises/p1/devices/cam"},
                                                         {"type", "sdm.devices.types.CAMERA"}}});
    srv_ = platform::http::testing::TestServer::Start([this](const platform::http::ServerRequest& r) { return answer(r); });
  }
  [[nodiscard]] Endpoints Where() const { return {.TokenURL = srv_->URL() + "/token", .APIBase = srv_->URL() + "/v1/", .RootsPEM = {}}; }

  std::mutex mu;
  nlohmann::json devices;
  int tokens = 0;             // tokens given
  int expiresIn = 3600;
  int apiStatus = 0;          // when not 0, every API answer's status
  std::string revoked;        // an access token no longer accepted
  std::vector<nlohmann::json> commands;

 private:
  platform::http::ServerResponse json(int status, const nlohmann::json& j) {
    platform::http::ServerResponse r;
    r.status = status;
    r.body = j.dump();
    r.SetHeader("Content-Type", "application/json");
    return r;
  }
  platform::http::ServerResponse answer(const platform::http::ServerRequest& r) {
    std::lock_guard lk(mu);
    if (r.path == "/token") {
      if (r.body != "client_id=cid&client_secret=csec&grant_type=refresh_token&refresh_token=rt-1") {
        return json(400, {{"error", "invalid_grant"}, {"error_description", "Bad Request"}});
      }
      return json(200, {{"access_token", fmt::format("at-{}", ++tokens)}, {"expires_in", expiresIn}});
    }
    std::string auth;
    for (const auto& [k, v] : r.headers) {
      if (k == "Authorization") auth = v;
    }
    if (auth.empty() || auth == "Bearer " + revoked) {
      return json(401, {{"error", {{"code", 401}, {"message", "Request had invalid authentication credentials."}}}});
    }
    if (apiStatus != 0) return json(apiStatus, {{"error", {{"code", apiStatus}, {"message", "Nope"}}}});
    if (r.path == "/v1/enterprises/p1/devices") return json(200, {{"devices", devices}});
    const std::string name = r.path.substr(4);
    if (name.ends_with(":executeCommand")) {
      auto body = nlohmann::json::parse(r.body);
      commands.push_back(body);
      return json(200, nlohmann::json::object());
    }
    for (const auto& d : devices) {
      if (d["name"] == name) return json(200, d);
    }
    return json(404, {{"error", {{"code", 404}, {"message", "Device not found."}}}});
  }

  std::unique_ptr<platform::http::testing::TestServer> srv_;
};

}  // namespace brivanta::drivers::nest::testing
