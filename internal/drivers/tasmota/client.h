#pragma once
// A device running the Tasmota firmware, reached over its HTTP command
// endpoint on the home network: one console command per request
// (GET /cm?cmnd=...), its JSON reply checked and decoded. "Status 0" tells
// who the device is (Status), "Status 11" its state (STS).
//
//   tasmota::Client c{.Host = "192.168.1.20", .Password = pw};
//   auto st = c.State(ctx);
//   auto ok = c.Cmd(ctx, "Power1 On");
//
// The device takes its web password in the query, so the request's URL is a
// secret: no error text or log line ever carries it (a transport failure is
// reported by its cause alone, and the password is scrubbed from that too).
//
// Thread-safety: a Client is a plain value; its calls may run on several
// tasks at once.
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: "tasmota: no address", "tasmota: bad address", "tasmota:
// <command>: <cause>" for a network, time-out or read failure, ErrPassword,
// "tasmota: <command>: <status>", "tasmota: <command>: the reply isn't
// Tasmota's JSON", "tasmota: <command>: the device doesn't know the command",
// "tasmota: Status 11 had no StatusSTS".
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::tasmota {

// "tasmota: the device wants its web password, or refused the one saved".
extern const platform::Error ErrPassword;

// The state object "StatusSTS".
struct STS {
  std::map<std::int64_t, bool> Power{};  // relay number (from 1) to on
  std::int64_t Dimmer = 0;
  bool HasDimmer = false;
  std::int64_t HSB[3] = {0, 0, 0};  // hue, saturation, brightness
  bool HasHSB = false;
  std::int64_t CT = 0;  // mireds
  bool HasCT = false;

  // The highest relay number in Power, 0 for none.
  [[nodiscard]] std::int64_t Relays() const;
};

// The reply to "Status 0", the members read.
struct Status {
  std::string DeviceName{};
  std::vector<std::string> FriendlyName{};  // one per relay, in relay order
  std::string Version{}, Hardware{};          // "StatusFWR"
  std::string Mac{};                        // "StatusNET"
  STS State{};                              // "StatusSTS"

  // The MAC address as 12 lower-case hexadecimal digits, or "".
  [[nodiscard]] std::string ID() const;
};

// Decoders of the replies; command names the reply in errors.
[[nodiscard]] platform::Result<STS> decodeSTS(std::string_view text);
[[nodiscard]] platform::Result<Status> decodeStatus(std::string_view command, std::string_view body);

// The query of one command: "cmnd=" and the command (a blank as %20), after
// the password's part when there is one.
[[nodiscard]] std::string query(std::string_view command, std::string_view password);

struct Client {
  std::string Host{};
  std::string Password{};  // the web password; empty for none. A secret.
  // The HTTP client requests go through; null: the package's own.
  const platform::http::Client* HTTP = nullptr;

  // One command; the reply's body once it is Tasmota's JSON and no refusal.
  [[nodiscard]] platform::Result<std::string> Cmd(const platform::Context& ctx, std::string_view command) const;
  // "Status 0", decoded.
  [[nodiscard]] platform::Result<tasmota::Status> Status0(const platform::Context& ctx) const;
  // "Status 11": the state.
  [[nodiscard]] platform::Result<STS> State(const platform::Context& ctx) const;
};

}  // namespace brivanta::drivers::tasmota
