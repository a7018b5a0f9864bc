#pragma once
// Finding LIFX bulbs: one GetService packet, broadcast or to one address, and
// every StateService answer for the UDP service gathered for a while.
//
//   auto conn = platform::net::UDPConn::Listen({platform::net::IP::V4Any(), 0});
//   if (auto b = setBroadcast(**conn); !b) ...
//   auto found = Discover(ctx, **conn, "255.255.255.255:56700", 3s);
//
// Thread-safety: Discover reads the socket its caller owns and closes; it is
// not called twice at once on one socket.
// Errors: a destination that is no IPv4 address and port, a failed send, and
// a read error other than the end of the listening time, the caller's
// context or a closed socket.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/udp.h"

namespace brivanta::drivers::lifx {

// Where and how long the glue looks.
inline constexpr std::string_view kBroadcast = "255.255.255.255";
inline constexpr std::chrono::seconds kListen{3};

// One bulb that answered.
struct Found {
  std::string IP{};   // the answer's source, without port
  std::string MAC{};  // twelve lower-case hexadecimal digits
  int Port = 0;     // the UDP port the bulb announced

  friend bool operator==(const Found&, const Found&) = default;
};

// Allows the socket to send to broadcast addresses; must run before the
// first send.
[[nodiscard]] platform::Result<void> setBroadcast(platform::net::UDPConn& conn);

// Sends GetService to address ("host:port") and gathers answers for listen
// (on clock; null is the system's) or until ctx ends, in the order their
// first answer came. An answer counts when it decodes, carries the source
// sent, is a StateService of at least 5 bytes for the UDP service (1), names
// a MAC that is not all zero and not seen before in this call, and a port
// from 1 to 65535.
[[nodiscard]] platform::Result<std::vector<Found>> Discover(const platform::Context& ctx,
                                                           platform::net::PacketConn& conn, std::string_view address,
                                                           platform::Clock::Duration listen,
                                                           platform::Clock* clock = nullptr);

}  // namespace brivanta::drivers::lifx
