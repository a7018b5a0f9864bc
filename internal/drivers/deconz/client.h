#pragma once
// A deCONZ Zigbee gateway's REST API over plain HTTP on the home network:
// JSON bodies and an API key as the first segment of the path. Pairing for a
// new key, the gateway's configuration, its lights and sensors, and a light's
// state change.
//
//   deconz::Client c{.Host = "192.168.1.20", .Key = key};
//   auto lights = c.Lights(ctx);                     // a poll
//   auto ok = c.SetLight(ctx, "3", {{"on", true}});  // a write from Home
//
// Every request has 5 s and reads at most 4 MiB of the answer. The key sits
// in the request's path, so no error names the URL: errors name the request
// by "/api" + its path without the key, transport errors keep only their
// cause, and a gateway text that quotes the key shows "<key>" instead.
//
// Thread-safety: a Client is a plain value holding no mutable state; any
// number of requests may run at once.
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: "deconz: no gateway address", "deconz: no key: pair with the
// gateway first", "deconz: <path>: <cause>" for a request that could not be
// made or read, the sentinels ErrRefused (error type 1) and ErrLocked (type
// 101), an APIError for any other gateway error ("deconz: error <type>:
// <description>", found with platform::As<APIError>), "deconz: <path> isn't
// deCONZ's JSON", "deconz: <method> <path>: <status>", "deconz: the gateway
// sent no key" and "deconz: bad light id <quoted>".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::deconz {

// The gateway would not take the key ("deconz: the gateway refused the key").
extern const platform::Error ErrRefused;
// The gateway hands out keys only for a short time after the user unlocks it
// ("deconz: the gateway isn't unlocked for new apps").
extern const platform::Error ErrLocked;

// An error the gateway reported; the error carrying it reads "deconz: error
// <Type>: <Description>".
struct APIError {
  std::int64_t Type = 0;
  std::string Address, Description;
};
[[nodiscard]] platform::Error apiError(const APIError& e);

// The answer to "/config".
struct Info {
  std::string BridgeID{}, Name{}, SWVersion{}, ModelID{}, MAC{};
};

// A light's state; an absent member is told apart from false or 0.
struct LightState {
  std::optional<bool> On;
  std::optional<std::int64_t> Bri;  // 0 to 254
  std::optional<std::int64_t> Hue;  // 0 to 65535
  std::optional<std::int64_t> Sat;  // 0 to 254
  std::optional<std::int64_t> CT;   // mireds
  std::optional<bool> Reachable;
  std::optional<std::int64_t> Lift;  // percent closed
  std::optional<bool> Open;
};

// One entry of "/lights" (plugs and window coverings are lights too).
struct Light {
  std::string Name, Type, UniqueID, Maker, ModelID, SWVersion;
  std::int64_t CTMin = 0, CTMax = 0;  // mireds
  LightState State;
};

struct SensorState {
  std::optional<bool> Presence, Open, Water, Fire;
  std::optional<double> Temperature, Humidity;  // hundredths of a degree Celsius, of a percent
  std::optional<double> Lux;
};

struct SensorConfig {
  std::optional<bool> On, Reachable;
  std::optional<double> Battery;  // percent
};

// One entry of "/sensors".
struct Sensor {
  std::string Name, Type, UniqueID, Maker, ModelID, SWVersion;
  SensorState State;
  SensorConfig Config;
};

// The gateway's IDs by which lights and sensors are addressed: 1 to 6 ASCII
// digits. A key the client sends: 1 to 64 ASCII letters, digits, "-" or "_".
[[nodiscard]] bool validID(std::string_view id);
[[nodiscard]] bool validKey(std::string_view key);

// The answers as the client decodes them, for tests of every cut answer.
[[nodiscard]] platform::Result<std::map<std::string, Light>> decodeLights(std::string_view body);
[[nodiscard]] platform::Result<std::map<std::string, Sensor>> decodeSensors(std::string_view body);

struct Client {
  // The gateway's address: a name, an IPv4 address or an IPv6 address (with
  // or without brackets), with or without a port; port 80 when none.
  std::string Host;
  std::string Key;  // empty before pairing
  // The HTTP client requests go through; null: the package's own.
  const platform::http::Client* HTTP = nullptr;

  // "http://" + host and port + "/api".
  [[nodiscard]] platform::Result<std::string> base() const;

  // Asks for a new key; the gateway gives one only while unlocked for new
  // apps (ErrLocked otherwise).
  [[nodiscard]] platform::Result<std::string> Pair(const platform::Context& ctx) const;
  // The configuration, read without a key.
  [[nodiscard]] platform::Result<deconz::Info> Config(const platform::Context& ctx) const;
  // The lights and sensors by the gateway's IDs.
  [[nodiscard]] platform::Result<std::map<std::string, Light>> Lights(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<std::map<std::string, Sensor>> Sensors(const platform::Context& ctx) const;
  // Puts body (state members) to light id's state; the first gateway error
  // in the answer fails it.
  [[nodiscard]] platform::Result<void> SetLight(const platform::Context& ctx, std::string_view id,
                                                const platform::json::OrderedJson& body) const;

 private:
  // One request: the answer's body once it is gateway JSON of status 200.
  // keyed puts the key before path; body, when not null, is sent as JSON.
  [[nodiscard]] platform::Result<std::string> request(const platform::Context& ctx, std::string_view method,
                                                      std::string_view path, bool keyed,
                                                      const platform::json::OrderedJson* body) const;
  // The error of a 200 answer that isn't the shape asked for: the gateway's
  // error in a list of results, or "<apiPath> isn't deCONZ's JSON".
  [[nodiscard]] platform::Error misfit(std::string_view apiPath, std::string_view body) const;
  // err with every occurrence of the key read as "<key>".
  [[nodiscard]] platform::Error hide(const platform::Error& err) const;
};

}  // namespace brivanta::drivers::deconz
