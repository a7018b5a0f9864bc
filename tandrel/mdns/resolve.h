#pragma once
// The resolver finds the address and UDP port of one Matter node in one
// fabric from its operational instance name, asking on one interface until
// it has an answer or the context ends. The Matter node uses it to reach the
// controllers it holds saved subscriptions for.
//
// Thread-safety: a Resolver may run several Resolve calls at once; each owns
// its sockets, reader tasks and learnt state. Resolved is used by one task.
// Errors: "mdns: Resolver needs an interface", "mdns: no socket to resolve
// from", or the context's error; Resolve has no time limit of its own.
#include <optional>
#include <span>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/interfaces.h"
#include "platform/net/ip.h"
#include "tandrel/mdns/browse.h"
#include "platform/clock.h"
#include "tandrel/mdns/service.h"

namespace tandrel::mdns {

// What one resolve has learnt.
struct Resolved {
  mdns::Name Host;  // the SRV target; empty until known
  std::uint16_t Port = 0;
  std::vector<platform::net::IP> Addrs{};  // in order of arrival, no duplicates

  // Learns the SRV of the instance and the addresses of its host.
  void Add(std::span<const std::uint8_t> msg, const Name& instance);
  // The best address: global IPv6, then IPv4, then link-local IPv6 (which
  // needs a zone: with an empty zone name there is no result).
  [[nodiscard]] std::optional<platform::net::Addr> Best(const std::string& zone_name) const;
};

// The query for an instance's SRV, and the host's AAAA and A when known.
[[nodiscard]] std::vector<std::uint8_t> ResolveQuery(std::uint16_t id, const Name& instance, const Name* host);

struct Resolver {
  std::optional<platform::net::Interface> Interface;  // required
  platform::Clock::Duration Interval{};  // between queries; 0 means 1 s
  platform::Clock* clock = nullptr;      // unset: the system clock; outlives every Resolve call

  [[nodiscard]] platform::Result<platform::net::Addr> Resolve(const platform::Context& ctx,
                                                              const Operational& op) const;
};

// Resolve over sockets already open (they are closed on return).
[[nodiscard]] platform::Result<platform::net::Addr> resolveOn(const platform::Context& ctx, const Name& instance,
                                                              std::vector<querySocket> socks,
                                                              platform::Clock::Duration interval,
                                                              const std::string& zone_name, platform::Clock& clock);

}  // namespace tandrel::mdns
