#pragma once
// One look at the local network within a fixed wait: the DNS-SD instances of
// the browsed service types, the answers to one SSDP search, and the rows of
// the neighbour table (which this reader leaves empty).
//
// Everything received is untrusted: datagrams are read into fixed buffers,
// anything that is not a well-formed answer is dropped, and the values kept
// are plain text for classification.
//
// Thread-safety: each call owns its sockets and tasks; any number may run at
// once.
// Errors: the system's socket errors from SSDP; the browser's ("mdns:
// nothing to browse", "mdns: no socket to browse from") from Listen.
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "internal/discover/entry.h"
#include "internal/discover/tables.h"
#include "platform/clock.h"
#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/interfaces.h"
#include "platform/net/ip.h"
#include "tandrel/mdns/browse.h"

namespace brivanta::discover {

struct Scan {
  std::vector<tandrel::mdns::Instance> MDNS;
  std::vector<Answer> SSDP;  // in order of arrival, one per source address
  std::vector<Neighbor> Neighbors;
};

// The 94-byte search datagram sent to 239.255.255.250 port 1900.
[[nodiscard]] std::string_view SSDPSearch();

// One SSDP search: the answers that arrive before the wait passes, or before
// the context ends when that is earlier. With an interface the socket is
// bound to that interface's first IPv4 address and the search is sent out
// on it, whatever the system's default route; an interface without IPv4
// fails ("ssdp: interface eth1 has no IPv4 address"). Without one the system
// chooses. The wait is measured on clock.
[[nodiscard]] platform::Result<std::vector<Answer>> SSDP(const platform::Context& ctx,
                                                         std::chrono::steady_clock::duration wait,
                                                         const platform::net::Interface* ifi = nullptr,
                                                         platform::Clock& clock = platform::SystemClock());

// An answer when the datagram is an HTTP response with the status 200.
[[nodiscard]] std::optional<Answer> ParseSSDP(std::span<const std::uint8_t> datagram, const platform::net::IP& from);

// The neighbour table; always empty.
[[nodiscard]] std::vector<Neighbor> ARP();

// One scan on the interface: the SSDP search and the DNS-SD browse side by
// side. A failed browse fails the scan; a failed search only when the browse
// found nothing.
[[nodiscard]] platform::Result<Scan> Listen(const platform::Context& ctx, const platform::net::Interface& ifi,
                                            std::chrono::steady_clock::duration wait,
                                            const Tables& tables = DefaultTables());

}  // namespace brivanta::discover
