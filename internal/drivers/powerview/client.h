#pragma once
// A Hunter Douglas PowerView hub on the home network, over its local HTTP
// API on port 80, in both generations: the generation 2 hub (paths under
// "/api/", positions 0 … 65535, names in base64) and the generation 3
// gateway (paths under "/home/", positions as fractions 0 … 1). Identifying
// the hub tells them apart; Load turns a hub into its saved entry, the
// element of the "powerview" list of accounts.json. No sign-in or token.
//
//   powerview::Client c{.Host = "192.168.1.20"};
//   auto cfg = powerview::Load(ctx, c);      // sets c.Gen
//   auto ok = c.SetPosition(ctx, 12, 40);
//
// Every exchange takes at most 10 s and reads at most 1 MiB
// (driver::localJSON); no operation retries.
//
// Thread-safety: the fields are fixed while a client is shared (Load sets
// Gen before); every operation may run on any task, moves one at a time.
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: ErrNotFound, ErrNotJSON, ErrUnknownGen, ErrBadShadeID (each
// wrapped as "powerview: <what>: ..." where a request made it); "powerview:
// no address"; "powerview: <what>: bad address"; "powerview: <what>:
// <cause>"; "powerview: <what>: <reason phrase>"; "powerview: this isn't a
// PowerView hub"; "powerview: the hub answered without its serial number".
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/json.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::powerview {

extern const platform::Error ErrNotFound;     // "powerview: not found"
extern const platform::Error ErrNotJSON;      // "powerview: not the hub's JSON"
extern const platform::Error ErrUnknownGen;   // "powerview: unknown hub generation"
extern const platform::Error ErrBadShadeID;   // "powerview: bad shade id"

// 1 to 40 ASCII letters and digits.
[[nodiscard]] bool ValidSerial(std::string_view serial);
// 0 to 999999999.
[[nodiscard]] bool ValidID(std::int64_t id);

// One shade as the hub lists it.
struct Shade {
  std::int64_t ID = 0;
  std::string Name;
  std::int64_t Type = 0;
  std::int64_t RoomID = 0;
  std::int64_t Battery = 0;    // the hub's battery status; 1 is low
  std::int64_t Level = -1;     // battery charge 0 … 100; -1: none given
  std::int64_t Position = -1;  // primary position 0 … 100; -1: none given

  [[nodiscard]] bool LowBattery() const { return Battery == 1; }
};

// One shade of a saved hub.
struct ShadeConfig {
  std::int64_t ID = 0;  // "id"
  std::string Name;     // "name", left out when empty
  std::int64_t Type = 0;  // "type", left out when 0
  friend bool operator==(const ShadeConfig&, const ShadeConfig&) = default;
};

// One saved hub, an element of the "powerview" list of accounts.json.
struct Config {
  std::string Serial;               // "serial"
  std::string Host;                 // "host"
  std::int64_t Gen = 0;             // "gen": 2 or 3
  std::string Name;                 // "name", left out when empty
  std::vector<ShadeConfig> Shades;  // "shades", left out when empty

  [[nodiscard]] static platform::Result<Config> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Config&, const Config&) = default;
};

// A name as the hub sent it, readable: base64 decoded (invalid UTF-8
// dropped) when it is base64, else as sent; spaces trimmed.
[[nodiscard]] std::string decodeName(std::string_view sent);

// The decoders of the hub's answers; each fails with ErrNotJSON.
struct identity {
  std::string Serial, Name;
};
[[nodiscard]] platform::Result<identity> decodeGatewayInfo(std::string_view body);  // generation 3
[[nodiscard]] platform::Result<identity> decodeUserData(std::string_view body);     // generation 2
[[nodiscard]] platform::Result<std::vector<Shade>> decodeShades2(std::string_view body);
[[nodiscard]] platform::Result<std::vector<Shade>> decodeShades3(std::string_view body);

struct Client {
  std::string Host{};    // the hub's IP address (IPv6 without brackets); no port
  std::int64_t Gen = 0;  // 2 or 3; set by Load or from the saved entry
  // The HTTP client requests go through; null: driver::localJSONHTTP().
  const platform::http::Client* HTTP = nullptr;
  // Held for the whole of each move; copies of a client share it.
  std::shared_ptr<std::mutex> mu = std::make_shared<std::mutex>();

  [[nodiscard]] platform::Result<std::vector<Shade>> Shades(const platform::Context& ctx) const;
  // Moves a shade to pct (limited to 0 … 100).
  [[nodiscard]] platform::Result<void> SetPosition(const platform::Context& ctx, std::int64_t id,
                                                   std::int64_t pct) const;

  // Serial number, name and generation of the hub.
  struct info {
    std::string Serial, Name;
    std::int64_t Gen = 0;
  };
  [[nodiscard]] platform::Result<info> Info(const platform::Context& ctx) const;

  // One exchange: the body of a 2xx answer.
  [[nodiscard]] platform::Result<std::string> exchange(const platform::Context& ctx, const std::string& method,
                                                       const std::string& path, const std::string& what,
                                                       const std::string& body) const;
};

// The saved entry of the hub c reaches (its identity, then its shades); sets
// c.Gen.
[[nodiscard]] platform::Result<Config> Load(const platform::Context& ctx, Client& c);

}  // namespace brivanta::drivers::powerview
