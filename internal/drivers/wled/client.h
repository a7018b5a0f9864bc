#pragma once
// The WLED controller's JSON interface over HTTP on the home network: its
// description ("/json/info"), its state ("/json/state") and changes posted
// to the state; the saved entry of a controller (Config) and how it is made
// from a description.
//
//   wled::Client c{.Host = "192.168.1.20"};
//   auto info = c.Info(ctx);             // probing, when a light is added
//   auto st = c.State(ctx);              // a poll
//   auto ok = c.Set(ctx, {{"on", true}});
//
// Every request has 5 s, reads at most 1 MiB of the answer, and decodes it
// with Go's rules: unknown members ignored, a missing member leaves its zero
// value, a member of the wrong kind fails the whole answer.
//
// Thread-safety: a Client is a plain value; its calls may run on several
// tasks at once (the HTTP client allows it).
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: "wled: no address", the HTTP client's transport errors unchanged,
// "wled: <method> <path>: <status>" for a status other than 200, "wled:
// <path> isn't WLED's JSON: <cause>", and "wled: the controller refused the
// change".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/wled/color.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::wled {

// The members of "/json/info" that are read.
struct Info {
  std::string Name, MAC, Ver, Arch;
  std::int64_t LEDCount = 0;  // "leds"."count"
};

// One segment of the state: its ID and its colours, each kept as the JSON
// it came as (the first is the primary colour).
struct Segment {
  std::int64_t ID = 0;
  std::vector<platform::json::OrderedJson> Col;

  // The primary colour: the first colour as a list of at least three
  // integers, each clamped to 0 to 255; none when it is missing or anything
  // else.
  [[nodiscard]] std::optional<RGB> Primary() const;
};

// The members of "/json/state" that are read.
struct State {
  bool On = false;
  std::int64_t Bri = 0;  // the master brightness, 0 to 255
  std::vector<Segment> Seg;
};

// The controller's identity: its MAC address without blanks, ":" and "-",
// lower-cased, when that leaves 12 hexadecimal digits; else "".
[[nodiscard]] std::string ID(const Info& info);

// The answers as the client decodes them, for tests of every cut answer.
[[nodiscard]] platform::Result<Info> decodeInfo(std::string_view body);
[[nodiscard]] platform::Result<State> decodeState(std::string_view body);

// One saved controller, a list of them under "wled" in accounts.json.
struct Config {
  std::string ID;        // "id": the MAC address, 12 lower-case hexadecimal digits
  std::string Name;      // "name", left out when empty: the light's name in Home
  std::string IP;        // "ip": the controller's IPv4 address
  std::string Model;     // "model", left out when empty: "WLED" or "WLED <architecture>"
  std::string Firmware;  // "firmware", left out when empty
  std::int64_t LEDs = 0; // "leds", left out when 0

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// The saved entry of the controller probed at ip.
[[nodiscard]] Config FromInfo(const std::string& ip, const Info& info);

struct Client {
  std::string Host;  // an IPv4 address; a port after ":" only in tests
  // The HTTP client requests go through; null: the package's own.
  const platform::http::Client* HTTP = nullptr;

  // One request to "http://" + Host + path, with a JSON body when body is
  // not empty; the answer's body once its status is 200.
  [[nodiscard]] platform::Result<std::string> Do(const platform::Context& ctx, std::string_view method,
                                                 std::string_view path, std::string_view body = {}) const;
  [[nodiscard]] platform::Result<wled::Info> Info(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<wled::State> State(const platform::Context& ctx) const;
  // Posts body (a JSON object) to "/json/state"; an answer whose "success"
  // is false fails.
  [[nodiscard]] platform::Result<void> Set(const platform::Context& ctx,
                                           const platform::json::OrderedJson& body) const;
};

}  // namespace brivanta::drivers::wled
