#pragma once
// Remote is the remote-control channel of one Samsung TV: a WebSocket over
// TLS on port 8002 that carries key presses. The first connection makes the
// TV ask on screen whether to allow the helper; once allowed, the TV hands
// out a token that later connections present so it does not ask again. The
// TV's certificate is one of its own making, so it is pinned by its SHA-256
// digest: taken on the first connection and kept with the TV's saved entry.
//
//   samsungtv::Remote r{.Host = "192.168.1.40", .Token = saved, .Pin = pin};
//   r.OnToken = [&](const std::string& t) { store(t); };
//   (void)r.Send(ctx, {"KEY_VOLUP"});
//
// Thread-safety: one Send at a time per Remote (Send replaces Token and Pin
// without a lock); callers serialise.
// Lifetime: no connection is kept between sends.
// Errors: "samsungtv: can't reach the TV: <cause>", "samsungtv: the TV's
// remote channel didn't open: <cause>", "samsungtv: the TV didn't answer:
// <cause>", ErrNotAllowed (compare with platform::Is), "samsungtv: sending
// <key>: <cause>".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/tcp.h"

namespace brivanta::ws {
class Conn;
}

namespace brivanta::drivers::samsungtv {

// "samsungtv: the TV didn't allow the helper: choose Allow on the TV, or
// check its Device Connection Manager"
extern const platform::Error ErrNotAllowed;

inline constexpr std::uint16_t kRemotePort = 8002;
inline constexpr std::chrono::seconds kExchangeLimit{30};
// The name the helper gives itself to the TV.
inline constexpr std::string_view kClientName = "Brivanta Helper";

// Opens a connection: (context, network, "host:port").
using Dialer = std::function<platform::Result<std::unique_ptr<platform::net::Conn>>(
    const platform::Context&, std::string_view network, std::string_view address)>;

// "host:port", an IPv6 host in square brackets.
[[nodiscard]] std::string Address(std::string_view host, std::uint16_t port);
// Query escaping: letters, digits and "-_.~" kept, a space as "+", every
// other byte as "%XX".
[[nodiscard]] std::string QueryEscape(std::string_view s);

// A message the TV sends on the remote channel: its event name and the
// token inside its data. Nothing for text that is not such an object.
struct Event {
  std::string Name;
  std::string Token;
};
[[nodiscard]] std::optional<Event> DecodeEvent(std::string_view text);

struct Remote {
  std::string Host;   // an IP address, without port
  std::string Token;  // empty until the TV grants one
  std::string Pin;    // the certificate's SHA-256 digest; empty until taken
  std::function<void(const std::string& token)> OnToken{};  // a new token
  std::function<void(const std::string& pin)> OnPin{};      // a pin taken
  // When set, replaces the TLS connection: the stream it gives carries the
  // WebSocket directly.
  Dialer Dial{};
  // When set, opens the TCP connection the TLS runs over (none: ordinary
  // TCP); the pin applies as always.
  Dialer Route{};

  // The remote channel's URL, with the token when there is one.
  [[nodiscard]] std::string URL() const;
  // Opens the channel, waits for the TV's acceptance, presses each key in
  // order and closes the channel; no keys: only the acceptance.
  [[nodiscard]] platform::Result<void> Send(const platform::Context& ctx, std::span<const std::string> keys);

 private:
  [[nodiscard]] platform::Result<std::unique_ptr<platform::net::Conn>> dial(const platform::Context& ctx);
  [[nodiscard]] platform::Result<void> await(const platform::Context& ctx, ws::Conn& c);
};

}  // namespace brivanta::drivers::samsungtv
