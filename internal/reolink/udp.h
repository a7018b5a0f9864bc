#pragma once
// The UDP transport of battery cameras: over one UDP socket, a negotiation
// that pairs two connection IDs, then numbered data packets with
// acknowledgements, retransmission every 500 ms, heartbeats every second and
// a disconnect message. The result is a NetConn, so a Conn runs on it exactly
// as on a TCP connection.
//
//   auto t = DialUDP(ctx, std::move(sock), addr, "95270000ABCDEFGH");
//   auto conn = NewConn(std::move(*t));
//
// Times (retransmission, heartbeats, the 10 s silence that ends a transport,
// read deadlines, the dial's listening windows) follow the clock given, so
// tests drive them.
//
// Thread-safety: as NetConn: one reader; Write, Close and the deadline
// setters from any task.
// Lifetime: the socket is the transport's from the call on: closed on every
// failure, and on success when the transport ends. The clock must outlive
// the transport. The destructor closes the transport and joins its tasks.
// Errors: connect errors name the cause ("reolink: can't reach the camera:
// %w", "reolink: no answer from the camera over UDP (...): %w", "reolink: the
// camera turned the connection down (%d)", "reolink: no home network to look
// for the camera on", "reolink: no task could be started for the UDP
// connection"); a transport ends with "reolink: the camera ended the
// connection", "reolink: the camera stopped answering", "reolink: the camera
// sent more than was read", the socket's error, or
// platform::net::ErrClosed after Close. Write refuses with ErrUDPBacklog
// while too much is unacknowledged.
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/reolink/net_conn.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/net/interfaces.h"
#include "platform/net/udp.h"

namespace brivanta::reolink {

// More unacknowledged data than the transport keeps for resending.
extern const platform::Error ErrUDPBacklog;  // "reolink: the camera isn't taking the data sent to it"

// Connects to the camera at addr (ports 2018, then 2015); only answers from
// that address count. Runs until an answer, a hard error or ctx's end.
[[nodiscard]] platform::Result<std::unique_ptr<NetConn>> DialUDP(const platform::Context& ctx,
                                                                  std::unique_ptr<platform::net::PacketConn> pc,
                                                                  const platform::net::IP& addr, std::string_view uid,
                                                                  platform::Clock& clock = platform::SystemClock());

struct FoundUDP {
  std::unique_ptr<NetConn> conn;
  platform::net::IP addr;  // where the camera answered from
};

// Broadcasts the connect request on every IPv4 network of length 8 to 30
// among prefixes (address with prefix length); the first camera inside any
// prefix that answers for this UID wins.
[[nodiscard]] platform::Result<FoundUDP> FindUDP(const platform::Context& ctx,
                                                 std::unique_ptr<platform::net::PacketConn> pc,
                                                 const std::vector<platform::net::IfAddr>& prefixes,
                                                 std::string_view uid, platform::Clock& clock = platform::SystemClock());

namespace detail {
// The broadcast address of an IPv4 prefix of length 8 to 30; nothing else.
[[nodiscard]] std::optional<platform::net::IP> broadcast(const platform::net::IfAddr& p);
[[nodiscard]] bool contains(const platform::net::IfAddr& p, const platform::net::IP& ip);
}  // namespace detail

}  // namespace brivanta::reolink
