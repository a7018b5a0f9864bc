#pragma once
// A Bond Bridge (ceiling fans, lights, shades, fireplaces behind one hub),
// reached over its local HTTP API, version 2, on port 80 of its address:
// the version and the token (both open), the device list, each device, a
// fan's properties, each device's state and its actions (all with the
// bridge's local token in the "BOND-Token" header). Load turns a paired
// bridge into its saved entry, the element of the "bond" list of
// accounts.json.
//
//   bond::Client c{.Host = "192.168.1.20", .Token = token};
//   auto cfg = bond::Load(ctx, c);
//   auto ok = c.Action(ctx, "a1b2", "SetSpeed", 2);
//
// Every exchange takes at most 5 s and reads at most 1 MiB of the answer
// (driver::localJSON); no operation retries.
//
// Thread-safety: a Client's fields are fixed while it is shared; every
// operation may run on any task at once, but actions through one client are
// sent one at a time (its lock is held for the whole exchange).
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: ErrRejected, ErrLocked, ErrBadID; "bond: no address"; "bond: no
// action <quoted>"; "bond: <what>: bad address"; "bond: <what>: <cause>";
// "bond: <what>: <reason phrase>"; "bond: <what> isn't Bond's JSON"; "bond:
// the bridge answered without its id"; "bond: the bridge answered without a
// token".
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::bond {

// "bond: the bridge no longer accepts this helper; add it again".
extern const platform::Error ErrRejected;
// "bond: the bridge isn't giving out its token; unplug it, plug it back in
// and try again within 10 minutes".
extern const platform::Error ErrLocked;
// "bond: bad device id".
extern const platform::Error ErrBadID;

// 1 to 32 ASCII letters and digits: a device's ID and the bridge's own.
[[nodiscard]] bool validID(std::string_view id);
// 1 to 40 ASCII letters.
[[nodiscard]] bool validAction(std::string_view name);

struct Version {
  std::string Target, Firmware, BondID, Make, Model;  // "target", "fw_ver", "bondid", "make", "model"
};

struct DeviceInfo {
  std::string Name, Type, Location, Template;  // "name", "type", "location", "template"
  std::vector<std::string> Actions;            // "actions"
};

struct Properties {
  std::int64_t MaxSpeed = 0;  // "max_speed"
  bool TrustState = false;    // "trust_state"
};

// A device's state; a member the bridge left out stays absent.
struct State {
  std::optional<std::int64_t> Power, Speed, Light, Brightness, Direction, Open, Position, Flame;
};

// One device of a saved bridge.
struct DeviceConfig {
  std::string ID;                    // "id"
  std::string Name;                  // "name", left out when empty
  std::string Type;                  // "type"
  std::vector<std::string> Actions;  // "actions", left out when empty
  std::int64_t MaxSpeed = 0;         // "max_speed", left out when 0; ceiling fans only

  // Whether Actions holds exactly this name.
  [[nodiscard]] bool Has(std::string_view action) const;
  friend bool operator==(const DeviceConfig&, const DeviceConfig&) = default;
};

// One saved bridge, an element of the "bond" list of accounts.json.
struct Config {
  std::string BondID;                // "bondid"
  std::string Host;                  // "host"
  std::string Model;                 // "model", left out when empty
  std::string Firmware;              // "firmware", left out when empty
  std::string Token;                 // "token": the local token, a secret
  std::vector<DeviceConfig> Devices;  // "devices", left out when empty

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// The decoders of the bridge's answers (what names the answer in errors);
// each fails with "bond: <what> isn't Bond's JSON".
[[nodiscard]] platform::Result<Version> decodeVersion(std::string_view body);
[[nodiscard]] platform::Result<std::string> decodeToken(std::string_view body);
[[nodiscard]] platform::Result<std::vector<std::string>> decodeDeviceList(std::string_view body);
[[nodiscard]] platform::Result<DeviceInfo> decodeDevice(std::string_view body, std::string_view what);
[[nodiscard]] platform::Result<Properties> decodeProperties(std::string_view body, std::string_view what);
[[nodiscard]] platform::Result<State> decodeState(std::string_view body, std::string_view what);

struct Client {
  std::string Host{};   // the bridge's IP address (IPv6 without brackets); no port
  std::string Token{};  // the local token; empty until paired. A secret.
  // The HTTP client requests go through; null: driver::localJSONHTTP().
  const platform::http::Client* HTTP = nullptr;

  [[nodiscard]] platform::Result<bond::Version> Version(const platform::Context& ctx) const;
  // The token, while the bridge gives it out (10 minutes after power-on).
  [[nodiscard]] platform::Result<std::string> Pair(const platform::Context& ctx) const;
  // The device IDs, sorted.
  [[nodiscard]] platform::Result<std::vector<std::string>> Devices(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<DeviceInfo> Device(const platform::Context& ctx, const std::string& id) const;
  [[nodiscard]] platform::Result<bond::Properties> Properties(const platform::Context& ctx,
                                                              const std::string& id) const;
  [[nodiscard]] platform::Result<bond::State> State(const platform::Context& ctx, const std::string& id) const;
  // Sends an action, with {"argument": arg} when arg is given, else {}.
  [[nodiscard]] platform::Result<void> Action(const platform::Context& ctx, const std::string& id,
                                              const std::string& action,
                                              std::optional<std::int64_t> arg = std::nullopt) const;

  // Held for the whole of each action; copies of a client share it.
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();

  // One exchange: the answer's body of a 2xx status.
  [[nodiscard]] platform::Result<std::string> exchange(const platform::Context& ctx, const std::string& method,
                                                       const std::string& path, const std::string& what, bool auth,
                                                       const std::string& body) const;
};

// The saved entry of the bridge c reaches, whose Token is set: its version,
// then every device (and a ceiling fan's properties), one request at a time.
[[nodiscard]] platform::Result<Config> Load(const platform::Context& ctx, const Client& c);

}  // namespace brivanta::drivers::bond
