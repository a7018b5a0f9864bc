#pragma once
// Finding WiZ lights and plugs: one registration request sent to an address
// (the limited broadcast, in the program), then every answer that names a
// MAC address counts, whoever sends it, until the wait is over.
//
//   auto found = Discover(ctx, *conn, "255.255.255.255:38899", 3s);
//
// Thread-safety: Discover reads the socket its caller owns and closes; it is
// not called twice at once on one socket.
// Errors: a destination that is no IPv4 address and port, a failed send, and
// a read error other than the wait's end, the context's end or a closed
// socket (then with nothing of what was found before it: the caller sees the
// error alone).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/udp.h"

namespace brivanta::drivers::wiz {

// Where and how long the glue looks.
inline constexpr std::string_view kBroadcast = "255.255.255.255:38899";
inline constexpr std::chrono::seconds kDiscoverWait{3};

// One device that answered.
struct Found {
  std::string IP;   // the answer's source address, no port
  std::string MAC;  // twelve lower-case hexadecimal digits
  friend bool operator==(const Found&, const Found&) = default;
};

// Sends the registration message to dest ("host:port") and gathers the
// answers for wait (on clock; none is the system's) or until ctx ends. An
// answer counts when it is a reply without "error", names "registration" or
// "getPilot", and its result holds a "mac" that is a MAC address not seen
// before in this call.
[[nodiscard]] platform::Result<std::vector<Found>> Discover(const platform::Context& ctx, platform::net::PacketConn& conn,
                                                           std::string_view dest, platform::Clock::Duration wait,
                                                           platform::Clock* clock = nullptr);

// Opens a UDP socket on any free port with broadcasting allowed, runs
// Discover to kBroadcast for kDiscoverWait and closes it.
[[nodiscard]] platform::Result<std::vector<Found>> findWiz(const platform::Context& ctx);

}  // namespace brivanta::drivers::wiz
