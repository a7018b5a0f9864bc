#pragma once
// The search of the home networks for devices: the machine's home IPv4
// networks (HomePrefixes) and a probe of every other host address of them
// at once (Find), which returns, sorted, the addresses where something
// accepted a connection within 8 s. The add-a-camera flow searches port 9000.
//
// Thread-safety: Find may be called from any task; it waits for all its
// probes, so none outlives the call. HomePrefixes is set once at start-up
// (tests replace it before use).
// Errors: Find gives "the helper isn't on a home network it can look round"
// when no network qualifies, "no task could be started to look round the
// network" when no probe could run; a probe's failure only leaves its
// address out.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/interfaces.h"
#include "platform/net/tcp.h"

namespace brivanta::onboard {

// An address with its network length, such as 192.168.1.23/24.
using Prefix = platform::net::IfAddr;

// Opens a connection to "host:port" (such as 192.168.1.20:9000), bounded by ctx.
using Dialer =
    std::function<platform::Result<std::unique_ptr<platform::net::Conn>>(const platform::Context&, std::string_view)>;

// A plain TCP connection, bounded only by the context.
[[nodiscard]] platform::Result<std::unique_ptr<platform::net::Conn>> TCP(const platform::Context& ctx,
                                                                         std::string_view addr);

// The machine's IPv4 addresses with their network lengths, neither loopback
// nor link-local, in the order the system reports them.
extern std::function<platform::Result<std::vector<Prefix>>()> HomePrefixes;

// Probes every host address of the IPv4 prefixes of length 22 to 30 (at
// most 1024, the prefixes' own addresses and broadcast addresses left out)
// on port; the addresses that accepted, in ascending order.
[[nodiscard]] platform::Result<std::vector<platform::net::IP>> Find(const platform::Context& ctx,
                                                                   const std::vector<Prefix>& prefixes,
                                                                   std::uint16_t port, const Dialer& dial);

}  // namespace brivanta::onboard
