#pragma once
// Hue is the client of one Philips Hue bridge on the local network, over the
// bridge's HTTPS interface: the CLIP v2 resources under /clip/v2/resource/
// with the application key, and the bridge's identity at /api/config. Each
// operation sends its requests once; retrying and pacing belong to callers.
//
// FIXME: only the identity check and the Zigbee channel are built; the lamp,
// room, pairing and event-stream operations come with the rest of the Hue
// support.
//
// Thread-safety: a Hue may be used from several tasks at once.
// Lifetime: the HTTP client is made once, on first use, and shared by copies.
// Errors: "hue: bridge_ip is not set; run `home hue discover`", "hue: app_key
// is not set; run `home hue pair`", "hue: %s %s: %w" when a request fails,
// "hue: %s %s: %s: %s" for a status of 300 or more (method, path, status,
// answer), "hue: %s %s: decoding response: %w", "hue: %s %s: %s" with the
// bridge's own error descriptions, "hue: decoding bridge config: %w"; identity
// failures wrap ErrWrongBridge.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/http/client.h"
#include "platform/json.h"
#include "platform/log.h"

namespace brivanta::drivers::hue::light {

// The bridge at the address is not the configured one.
extern const platform::Error ErrWrongBridge;  // "light: wrong bridge"

// The bridge's identity as /api/config gives it.
struct BridgeConfig {
  std::string Name;
  std::string BridgeID;
  std::string ModelID;
  std::string SWVersion;
  std::string APIVersion;
};

// The bridge's Zigbee network.
struct Zigbee {
  std::string ID;  // the zigbee_connectivity resource's ID
  int Channel = 0;
  bool Changing = false;
};

// The channels a bridge's network may be moved to, in this order.
inline constexpr int kZigbeeChannels[] = {11, 15, 20, 25};

struct Hue {
  std::string BridgeIP;  // IPv4, IPv6 literal without brackets, or a host name
  std::string BridgeID;  // 16 hex digits; compared without regard to case
  std::string AppKey;    // a secret: sent only in the request header
  std::chrono::nanoseconds Timeout{0};  // one whole request; zero or less: 10 s
  platform::LogFunc Log;                // debug notes; unset: silent
  // Every request goes through it when set; otherwise through a client of
  // this Hue's own that verifies the bridge's certificate.
  std::shared_ptr<const platform::http::Client> Transport;

  [[nodiscard]] platform::Result<BridgeConfig> Config(const platform::Context& ctx) const;
  // None when the bridge at BridgeIP is the one named by BridgeID.
  [[nodiscard]] platform::Result<void> CheckBridge(const platform::Context& ctx) const;
  [[nodiscard]] platform::Result<Zigbee> ZigbeeChannel(const platform::Context& ctx) const;
  // Asks the bridge to move its network; success means it accepted the move
  // (or is on that channel already), and Changing shows the move under way.
  [[nodiscard]] platform::Result<void> MoveZigbee(const platform::Context& ctx, int channel) const;

  // The plain request: the answer's body (at most 1 MiB) for a status below 300.
  [[nodiscard]] platform::Result<std::string> raw(const platform::Context& ctx, std::string_view method,
                                                  std::string_view path, bool withKey, std::string_view body) const;
  // The CLIP v2 request: the answer's data member.
  [[nodiscard]] platform::Result<platform::json::Json> do_(const platform::Context& ctx, std::string_view method,
                                                           std::string_view path, std::string_view body) const;

 private:
  // The connection state, made once and shared by copies.
  struct Conn {
    std::once_flag once;
    std::shared_ptr<const platform::http::Client> client;
  };
  [[nodiscard]] const platform::http::Client& client() const;
  std::shared_ptr<Conn> conn_ = std::make_shared<Conn>();
};

// One path segment with everything but unreserved characters escaped.
[[nodiscard]] std::string PathEscape(std::string_view segment);

}  // namespace brivanta::drivers::hue::light
