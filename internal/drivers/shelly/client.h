#pragma once
// One Shelly relay, dimmer or roller shutter on the home network, over plain
// HTTP, in both of its API generations: the first generation's GETs on paths
// such as /status and /relay/0 with the arguments in the query, and the RPC
// API of the later ones (GET /rpc/<method>?<params>). A device with a
// password is answered in the scheme it asks for (auth.h).
//
//   shelly::Client c{.Host = "192.168.1.50", .Password = pw};
//   auto info = c.Info(ctx);        // learns Gen; before the client is shared
//   auto parts = c.Status(ctx);
//   auto ok = c.SetOn(ctx, "switch", 0, true);
//
// Every attempt has 5 s and reads at most 1 MiB of the answer; a digest
// device costs two exchanges per request (no nonce is kept between them).
//
// Thread-safety: Info changes Gen and runs before the client is shared; every
// other call only reads the client and may run on several tasks at once.
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: "shelly: <path>: <cause>" for a transport, read, decoding or
// random-source failure (for a later generation's status member, its key in
// place of the path); ErrPassword (auth.h) for a refused or missing
// password; "shelly: <path>: <status line> <message>" for another status
// than 200; "shelly: the device didn't say its MAC address; is it a
// Shelly?"; ErrGeneration (below). A failed call changes nothing in the
// client.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/drivers/shelly/auth.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/random.h"

namespace platform::http {
class Client;
}

namespace brivanta::drivers::shelly {

// "shelly: the device says it is a first-generation Shelly, but it was added
// as a later one; ...": Info of a client that knew its device as a later
// generation.
extern const platform::Error ErrGeneration;

struct DeviceInfo {
  std::string MAC{};       // normMAC of the device's "mac"
  std::int64_t Gen = 0;  // 1, or the generation when 2 or more
  std::string Model{};
  std::string Name{};      // the owner's name for it in the maker's app; may be empty
  bool Auth = false;     // password protection is on
  std::string Firmware{};
};

// One channel of a device.
struct Part {
  std::string Kind{};            // "switch", "light" or "cover"
  std::int64_t N = 0;          // the channel's index
  bool On = false;
  std::int64_t Brightness = 100;  // percent; 100 when not reported
  std::int64_t Pos = -1;          // percent open; -1 unknown or not calibrated
  std::int64_t Moving = 0;        // 1 opening, -1 closing, 0 otherwise

  // "switch:0", "cover:1": the part's name everywhere.
  [[nodiscard]] std::string ID() const;
  friend bool operator==(const Part&, const Part&) = default;
};

// Trims white space, drops every ":" and "-", lower-cases; no other check.
[[nodiscard]] std::string normMAC(std::string_view text);
// 1 for "open"/"opening", -1 for "close"/"closing", else 0.
[[nodiscard]] std::int64_t movingOf(std::string_view state);

// The answers as the client decodes them.
[[nodiscard]] platform::Result<DeviceInfo> decodeInfo(std::string_view body);
[[nodiscard]] platform::Result<std::vector<Part>> decodeStatus(std::int64_t gen, std::string_view body);

using Query = std::vector<std::pair<std::string, std::string>>;

struct Client {
  std::string Host{};          // an IP address, optionally with ":" and a port
  std::int64_t Gen = 0;      // 0 unknown, 1, or 2 and later; Info sets it
  std::string User{};          // a first-generation device's user; empty: "admin"
  std::string Password{};      // empty: never authenticate
  // The HTTP client requests go through; null: the package's own.
  const platform::http::Client* HTTP = nullptr;
  // Draws the 8 bytes of a digest answer's client nonce; empty: the secure
  // generator. A draw that fails fails the request: a predictable nonce
  // would let a recorded answer be replayed.
  platform::RandomReader Random = nullptr;

  // While Gen is 0 (a device never seen) no challenge of /shelly is
  // answered: every generation serves it without a password, so a device
  // that asks there is not told one before it has said which it is. A
  // device known as a later generation that now says it is a first one is
  // refused: it would be sent the password in the clear.
  [[nodiscard]] platform::Result<DeviceInfo> Info(const platform::Context& ctx);
  // The switch, light and cover parts, by kind then index.
  [[nodiscard]] platform::Result<std::vector<Part>> Status(const platform::Context& ctx) const;
  // kind "light" addresses a light, any other a relay.
  [[nodiscard]] platform::Result<void> SetOn(const platform::Context& ctx, std::string_view kind, std::int64_t n,
                                             bool on) const;
  [[nodiscard]] platform::Result<void> SetBrightness(const platform::Context& ctx, std::int64_t n,
                                                     std::int64_t percent) const;
  [[nodiscard]] platform::Result<void> SetPosition(const platform::Context& ctx, std::int64_t n,
                                                   std::int64_t percent) const;

  // One GET of path with query (encoded in its order); the body of a 200.
  [[nodiscard]] platform::Result<std::string> get(const platform::Context& ctx, const std::string& path,
                                                  const Query& query, bool authenticate) const;
};

}  // namespace brivanta::drivers::shelly
