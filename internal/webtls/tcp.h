#pragma once
// TCP listeners and connections over the platform's non-blocking sockets.
//
// Thread-safety and errors: as Conn and Listener (conn.h); a failed listen
// reads "listen tcp <addr>: <cause>".
#include <memory>

#include "internal/webtls/conn.h"

namespace brivanta::webtls {

// Listens on addr (port 0: a free port); an unspecified IPv6 address also
// takes IPv4 connections.
[[nodiscard]] platform::Result<std::unique_ptr<Listener>> ListenTCP(const platform::net::Addr& addr);

}  // namespace brivanta::webtls
