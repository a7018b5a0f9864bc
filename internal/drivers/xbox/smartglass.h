#pragma once
// The local SmartGlass protocol of Xbox One and Xbox Series consoles over
// UDP port 5050: a discovery request (a console that is on answers it) and
// the power-on request that wakes a console whose power mode is Sleep
// (instant-on) by its Xbox Live device ID. Nothing can switch a console off
// this way.
//
//   xbox::Client c{.Addr = "192.168.1.40:5050"};
//   auto on = c.Discover(ctx);          // ErrNoAnswer: the console is off
//   auto ok = c.PowerOn(ctx, "FD00123456789ABC");
//
// Every integer is big-endian. Each exchange has its own socket, bounded by
// Timeout (2 s) or the context's end, whichever comes first.
//
// Thread-safety: a Client is a plain value; its calls may run on several
// tasks at once.
// Errors: LiveID's and Address's sentences for bad input; ErrNoAnswer when
// no discovery response came in time; "xbox: message type 0x…, not a
// discovery response", "xbox: discovery version <n>", "xbox: short discovery
// response" for a datagram that is no discovery response (Discover skips
// them); the socket's errors.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/net/udp.h"

namespace brivanta::drivers::xbox {

// The console's port.
inline constexpr std::uint16_t kPort = 5050;
// The fixed error of a discovery nobody answered: the console is off.
extern const platform::Error ErrNoAnswer;

// The live ID trimmed and upper-cased: 16 letters and digits.
[[nodiscard]] platform::Result<std::string> LiveID(std::string_view text);
// host:port of the address typed, the port 5050 when it has none (an IPv6
// host in brackets).
[[nodiscard]] platform::Result<std::string> Address(std::string_view text);

// The 16 bytes of a discovery request.
[[nodiscard]] std::vector<std::uint8_t> discoveryRequest();
// The 11 + n bytes of a power-on request for a live ID of n characters.
[[nodiscard]] std::vector<std::uint8_t> powerOnRequest(std::string_view liveID);

// What a console says of itself.
struct Discovery {
  std::string Name, UUID;
  std::uint32_t Flags = 0, LastError = 0;
};
// One datagram read as a discovery response.
[[nodiscard]] platform::Result<Discovery> ParseDiscovery(std::span<const std::uint8_t> datagram);

// A socket aimed at one console: the endpoint and the console's address.
struct Dialed {
  std::unique_ptr<platform::net::PacketConn> Conn;
  platform::net::Addr Peer;
};
// Opens a datagram endpoint toward an address ("udp", "host:port").
using Dialer = std::function<platform::Result<Dialed>(const platform::Context&, std::string_view network,
                                                      std::string_view address)>;

struct Client {
  std::string Addr;                     // host:port
  Dialer Dial = nullptr;                // null: a UDP socket of the system
  std::chrono::milliseconds Timeout{0}; // one exchange; zero or less: 2 s

  // Sends the power-on request three times, back to back; nothing is read.
  [[nodiscard]] platform::Result<void> PowerOn(const platform::Context& ctx, std::string_view liveID) const;
  // Sends a discovery request and reads until a discovery response comes
  // or the exchange's time is over (ErrNoAnswer); datagrams that are not
  // discovery responses, or come from elsewhere, are skipped.
  [[nodiscard]] platform::Result<Discovery> Discover(const platform::Context& ctx) const;
  // The socket toward the console.
  [[nodiscard]] platform::Result<Dialed> conn(const platform::Context& ctx) const;
  // How long an exchange may take.
  [[nodiscard]] std::chrono::milliseconds timeout() const;
};

}  // namespace brivanta::drivers::xbox
