#pragma once
// A Nanoleaf controller's REST interface on port 16021 of the home network:
// pairing ("/api/v1/new", answered only while the controller is in pairing
// mode), its description ("/api/v1/<token>/") and state writes
// ("/api/v1/<token>/state"); the saved entry of a controller (Config) and
// how a probe makes it.
//
//   auto token = nanoleaf::Pair(ctx, nanoleaf::Client{.Host = "192.168.1.40"});
//   nanoleaf::Client c{.Host = "192.168.1.40", .Token = *token};
//   auto info = c.Info(ctx);
//   auto ok = c.Set(ctx, "hue", 120);
//
// Every request has 5 s and reads at most 1 MiB of the answer. The token
// sits in the request's path, so no error text of this client names the
// address it asked: a transport error is the network's cause alone, and a
// refused request names the operation.
//
// Thread-safety: a Client is a plain value; its calls may run on several
// tasks at once (the HTTP client allows it).
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: "nanoleaf: no address", "nanoleaf: <label>: bad address",
// "nanoleaf: <label>: <cause>" (a transport error), ErrUnauthorized (a 401,
// or no token to ask with), ErrNotPairing (a 403 to a pairing request),
// "nanoleaf: <label>: <status text>", "nanoleaf: <label> isn't Nanoleaf's
// JSON", "nanoleaf: pairing answered without a token" and "nanoleaf: no
// field <quoted name>". The labels are "pairing", "info" and "setting "
// followed by the field.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::nanoleaf {

// The port every controller serves its interface on.
inline constexpr int kPort = 16021;

// The controller no longer takes the token (or there is none to send).
extern const platform::Error ErrUnauthorized;
// Pairing was refused: the controller is not in pairing mode.
extern const platform::Error ErrNotPairing;

// A value with its bounds: brightness and saturation in percent, hue in
// degrees, colour temperature in kelvin.
struct Range {
  std::int64_t Value = 0, Min = 0, Max = 0;  // "value", "min", "max"
};

struct State {
  bool On = false;                   // "on"."value"
  Range Brightness, Hue, Sat, CT;    // "brightness", "hue", "sat", "ct"
  std::string ColorMode;             // "colorMode": decoded, not used
};

// The controller's description.
struct Info {
  std::string Name, SerialNo, Manufacturer, FirmwareVersion, Model;
  nanoleaf::State State;
};

// The description as the client decodes it, for tests of every cut answer.
[[nodiscard]] platform::Result<Info> decodeInfo(std::string_view body);

// One saved controller, an entry of the "nanoleaf" list in accounts.json.
struct Config {
  std::string ID;        // "id": the serial number; the accessory key is made from it
  std::string Name;      // "name", left out when empty: the name shown in Home
  std::string IP;        // "ip"
  std::string Model;     // "model", left out when empty
  std::string Firmware;  // "firmware", left out when empty
  std::string Token;     // "token": the secret pairing handed out

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// The entry of the controller at ip that described itself with info, paired
// with token: the trimmed serial number as the ID.
[[nodiscard]] Config FromInfo(const Info& info, const std::string& ip, const std::string& token);

struct Client {
  std::string Host;   // an IPv4 or IPv6 address or a name, without port
  std::string Token;  // empty before pairing
  // The HTTP client requests go through; null: the package's own.
  const platform::http::Client* HTTP = nullptr;

  [[nodiscard]] platform::Result<nanoleaf::Info> Info(const platform::Context& ctx) const;
  // Switches the panels on or off.
  [[nodiscard]] platform::Result<void> SetOn(const platform::Context& ctx, bool on) const;
  // Switches the panels on at percent, in one request.
  [[nodiscard]] platform::Result<void> SetBrightness(const platform::Context& ctx, std::int64_t percent) const;
  // Sets one of "brightness", "hue", "sat" and "ct" to value.
  [[nodiscard]] platform::Result<void> Set(const platform::Context& ctx, std::string_view field,
                                           std::int64_t value) const;

  // One request: method, path (after the port), label (for errors), body
  // (none when null) and whether the answer's body is wanted. Gives the body.
  [[nodiscard]] platform::Result<std::string> Do(const platform::Context& ctx, std::string_view method,
                                                 std::string_view path, std::string_view label,
                                                 const platform::json::OrderedJson* body) const;

 private:
  // PUTs body to the state, labelled "setting " + field.
  [[nodiscard]] platform::Result<void> putAll(const platform::Context& ctx, std::string_view field,
                                              const platform::json::OrderedJson& body) const;
};

// Asks the controller of c (its address; no token) for a new token.
[[nodiscard]] platform::Result<std::string> Pair(const platform::Context& ctx, const Client& c);

// The token escaped as one path segment.
[[nodiscard]] std::string escapeSegment(std::string_view s);

}  // namespace brivanta::drivers::nanoleaf
