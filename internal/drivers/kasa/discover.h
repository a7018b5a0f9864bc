#pragma once
// Finding Kasa devices: one broadcast of the scrambled system-information
// request to UDP port 9999, to which every device answers with a datagram of
// its own (no length prefix on UDP).
//
//   auto found = Discover(ctx, *conn, "255.255.255.255:9999", 3s);
//
// Thread-safety: Discover reads the socket its caller owns and closes; it is
// not called twice at once on one socket.
// Errors: a destination that is no IPv4 address and port, a failed send, and
// a read error other than the wait's end, the context's deadline or a closed
// socket (then with what was found before it).
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/drivers/kasa/proto.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/udp.h"

namespace brivanta::drivers::kasa {

// Where and how long the glue looks.
inline constexpr std::string_view kBroadcast = "255.255.255.255:9999";
inline constexpr std::chrono::seconds kDiscoverWait{3};

// One device that answered.
struct Found {
  std::string IP;  // the answer's source address, no port
  kasa::SysInfo Info;
};

// Sends the request to dest ("host:port") and gathers answers for wait (on
// clock; none is the system's) or until ctx's deadline. An answer that does
// not decode, has no system information, is of no kind this driver shows,
// has no device ID, or repeats a device ID seen before is left out.
[[nodiscard]] platform::Result<std::vector<Found>> Discover(const platform::Context& ctx, platform::net::PacketConn& conn,
                                                           std::string_view dest, platform::Clock::Duration wait,
                                                           platform::Clock* clock = nullptr);

// Opens a broadcast socket on any port and runs Discover to kBroadcast for
// kDiscoverWait.
[[nodiscard]] platform::Result<std::vector<Found>> findKasa(const platform::Context& ctx);

}  // namespace brivanta::drivers::kasa
