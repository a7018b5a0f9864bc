#pragma once
// TCP listeners and connections over the platform's non-blocking sockets.
//
// Thread-safety and errors: as Conn and Listener (conn.h); a failed listen
// reads "listen tcp <addr>: <cause>", a failed dial "dial tcp <host:port>:
// <cause>" (a failed name lookup "dial tcp: lookup <host>: <cause>").
#include <cstdint>
#include <memory>
#include <string_view>

#include "internal/webtls/conn.h"

namespace brivanta::webtls {

// Listens on addr (port 0: a free port); an unspecified IPv6 address also
// takes IPv4 connections.
[[nodiscard]] platform::Result<std::unique_ptr<Listener>> ListenTCP(const platform::net::Addr& addr);

// Connects to host (an IP address, or a name the system's resolver looks up)
// and port, trying the addresses in the order found. The context bounds the
// lookup and every attempt; a lookup still running when it ends is left to
// finish on its own.
[[nodiscard]] platform::Result<std::unique_ptr<Conn>> DialTCP(const platform::Context& ctx, std::string_view host,
                                                              std::uint16_t port);

}  // namespace brivanta::webtls
