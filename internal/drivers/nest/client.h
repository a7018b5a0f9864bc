#pragma once
// Google Nest thermostats through Google's Smart Device Management API,
// with the user's own Device Access project: the project ID, its OAuth
// client ID and secret, and the refresh token the user made by allowing
// the project to see the thermostat. The client trades the refresh token
// for short-lived access tokens (kept until a minute before they end, or
// until the API answers 401) and calls the API with them.
//
//   nest::Client c{.ProjectID = p, .ClientID = id, .ClientSecret = s, .RefreshToken = t};
//   auto devices = c.Devices(ctx);
//   auto ok = c.Execute(ctx, name, "sdm.devices.commands.ThermostatMode.SetMode", {{"mode", "HEAT"}});
//
// Thread-safety: one Client serves every thermostat of its project, from
// any task; the cached token is guarded by its lock, held for a whole token
// exchange so concurrent callers wait for one.
// Lifetime: HTTP and Clock, when set, must outlive the client.
// Errors: Error ("google answered <status>: <message>") for a refused
// request; "google sent no access token"; the transport's cause alone (no
// method or URL, which would name the token endpoint's query); a reply's
// decoding error.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::nest {

// A request the server answered with a status other than 2xx.
struct Error {
  int Status = 0;
  std::string Message;
  [[nodiscard]] std::string Text() const;  // "google answered <status>[: <message>]"
};
// The Error inside err, if it is one.
[[nodiscard]] std::optional<Error> AsError(const platform::Error& err);

struct Traits {
  std::string CustomName;                 // Info
  std::string Connectivity;               // Connectivity's status
  std::optional<double> Humidity;         // Humidity's ambientHumidityPercent
  std::optional<double> Celsius;          // Temperature's ambientTemperatureCelsius
  std::vector<std::string> Available;     // ThermostatMode's availableModes
  std::string Mode;                       // ThermostatMode's mode
  std::string EcoMode;                    // ThermostatEco's mode
  double EcoHeat = 0, EcoCool = 0;        // ThermostatEco's heatCelsius, coolCelsius
  std::string Hvac;                       // ThermostatHvac's status
  double Heat = 0, Cool = 0;              // ThermostatTemperatureSetpoint
  std::string Scale;                      // Settings' temperatureScale
};

struct Device {
  std::string Name;  // "enterprises/<project>/devices/<id>"
  std::string Type;
  Traits T;
  std::vector<std::string> Rooms;  // the parent relations' display names

  [[nodiscard]] std::string ID() const;     // after the last "/"
  [[nodiscard]] std::string Label() const;  // custom name, else first room, else "Nest Thermostat"
  [[nodiscard]] bool Thermostat() const;
  [[nodiscard]] bool Online() const;
  [[nodiscard]] bool Has(std::string_view mode) const;
};

// The decoders of the API's answers.
[[nodiscard]] platform::Result<Device> decodeDevice(std::string_view body);
[[nodiscard]] platform::Result<std::vector<Device>> decodeDevices(std::string_view body);
// The Error of a refused request's body (any body, JSON or not).
[[nodiscard]] Error decodeError(int status, std::string_view body);

// Where the two services are; the program's own unless a test or the
// environment points elsewhere.
struct Endpoints {
  std::string TokenURL;  // the OAuth token endpoint, path included
  std::string APIBase;   // the API's base, ending in "/v1/"
  std::string RootsPEM;  // trusted roots instead of the system's; empty: the system's
};
// BRIVANTA_NEST_TOKEN_URL, BRIVANTA_NEST_API and BRIVANTA_NEST_ROOTS, over
// Google's own addresses.
[[nodiscard]] Endpoints DefaultEndpoints();

class Client {
 public:
  std::string ProjectID, ClientID, ClientSecret, RefreshToken;  // the last three are secrets
  const platform::http::Client* HTTP = nullptr;  // null: the package's own (30 s)
  platform::Clock* Clock = nullptr;              // null: the system's
  Endpoints Where = DefaultEndpoints();

  Client() = default;
  Client(const Client& o)
      : ProjectID(o.ProjectID), ClientID(o.ClientID), ClientSecret(o.ClientSecret), RefreshToken(o.RefreshToken),
        HTTP(o.HTTP), Clock(o.Clock), Where(o.Where) {}

  [[nodiscard]] platform::Result<std::vector<Device>> Devices(const platform::Context& ctx);
  [[nodiscard]] platform::Result<void> Execute(const platform::Context& ctx, const std::string& device,
                                               const std::string& command, const nlohmann::json& params);
  // One authorised request to the API: path under the base, body when not
  // null; the answer's body for a 2xx answer.
  [[nodiscard]] platform::Result<std::string> api(const platform::Context& ctx, const std::string& method,
                                                  const std::string& path, const nlohmann::json* body);
  [[nodiscard]] platform::Result<std::string> token(const platform::Context& ctx);

 private:
  [[nodiscard]] platform::Result<std::string> send(const platform::Context& ctx, const std::string& method,
                                                   const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                                                   const std::string& body);
  [[nodiscard]] platform::Clock::WallTime now();

  std::mutex mu_;
  std::string access_;                    // guarded by mu_
  platform::Clock::WallTime expires_{};   // guarded by mu_
};

}  // namespace brivanta::drivers::nest
