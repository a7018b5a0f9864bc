#pragma once
// A Sonos player on the home network, through its UPnP services on TCP
// 1400: SOAP 1.1 actions for the zone-group topology (which players exist,
// their rooms and who coordinates each group), the transport (play, pause,
// the playing state) and the Master channel's volume and mute, and a GET of
// the device description. Nothing subscribes: callers poll.
//
//   sonos::Client c{.Host = "192.168.1.50"};
//   auto groups = c.Groups(ctx);
//   auto ok = c.SetVolume(ctx, 30);
//
// Thread-safety: a Client is a plain value; its calls may run on any task.
// Lifetime: HTTP, when set, must outlive the calls.
// Errors: UPnPError ("sonos: upnp error <code>") for a fault the player
// answered; "sonos: <action>: <status>"; "sonos: bad reply: <cause>";
// "sonos: volume <quoted text>"; "sonos: device description: ...";
// "sonos: not a Sonos player"; "sonos: zone groups: <cause>"; "sonos: no
// players in the topology"; transport errors unchanged.
#include <chrono>
#include <cstdint>
#include <map>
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

namespace brivanta::drivers::sonos {

inline constexpr std::uint16_t kPort = 1400;
inline constexpr auto kDefaultTimeout = std::chrono::seconds(5);

struct UPnPError {
  std::int64_t Code = 0;
  [[nodiscard]] std::string Text() const;  // "sonos: upnp error <code>"
};
[[nodiscard]] std::optional<UPnPError> AsUPnPError(const platform::Error& err);

struct Member {
  std::string ID, Host, Room;
  bool Hidden = false;
};
struct Group {
  std::string Coordinator;
  std::vector<Member> Members;
};
struct Description {
  std::string ID, Room, Model, Firmware, MAC;
};

// One saved player.
struct Player {
  std::string ID;        // "id"
  std::string Room;      // "room", left out when empty
  std::string Model;     // "model", left out when empty
  std::string Firmware;  // "firmware", left out when empty
  std::string Host;      // "host", left out when empty

  [[nodiscard]] static platform::Result<Player> fromJSON(const platform::json::OrderedJson& j);
  [[nodiscard]] platform::json::OrderedJson toJSON() const;
  friend bool operator==(const Player&, const Player&) = default;
};

// The leaves of an answer: each element without children by its local
// name, a later one replacing an earlier; entities decoded.
[[nodiscard]] std::pair<std::map<std::string, std::string>, std::optional<platform::Error>> leaves(std::string_view body);
// The topology document's groups.
[[nodiscard]] platform::Result<std::vector<Group>> ParseGroups(std::string_view doc);
// The MAC address inside a player ID ("RINCON_<12 hex digits>..."), or "".
[[nodiscard]] std::string MACOf(std::string_view id);
// The SOAP body of one action.
[[nodiscard]] std::string envelope(std::string_view serviceType, std::string_view action,
                                   const std::vector<std::string>& args);

struct Client {
  std::string Host{};
  const platform::http::Client* HTTP = nullptr;  // null: the package's own
  std::chrono::milliseconds Timeout{0};          // 0: 5 s

  [[nodiscard]] std::string url(std::string_view path) const;
  [[nodiscard]] platform::Result<std::map<std::string, std::string>> call(const platform::Context& ctx,
                                                                         std::string_view control,
                                                                         std::string_view service,
                                                                         std::string_view action,
                                                                         const std::vector<std::string>& args) const;
  [[nodiscard]] platform::Result<std::vector<Group>> Groups(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<bool> Playing(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<void> Play(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<void> Pause(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<std::int64_t> Volume(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<void> SetVolume(const platform::Context& ctx, std::int64_t level) const;
  [[nodiscard]] platform::Result<bool> Muted(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<void> SetMute(const platform::Context& ctx, bool mute) const;
  [[nodiscard]] platform::Result<Description> Describe(const platform::Context& ctx) const;
};

// The visible players of the household of the player at host.
[[nodiscard]] platform::Result<std::vector<Player>> Discover(const platform::Context& ctx, const std::string& host,
                                                             const platform::http::Client* http);

}  // namespace brivanta::drivers::sonos
