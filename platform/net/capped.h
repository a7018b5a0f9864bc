#pragma once
// CapConnections bounds the connections a listener lets in: at most
// caps.total open at once, and at most caps.per_peer from one peer. A
// connection past either cap is closed as soon as it is accepted, before any
// task or buffer is spent on it, and Accept goes on waiting for the next; a
// connection handed out keeps its place until it is closed (or destroyed).
// Put it first over the socket listener, so every layer above it (a wait for
// the first byte, TLS, HTTP) only ever sees connections within the caps.
//
//   auto l = CapConnections(std::move(*ListenTCP(addr)), {.total = 128, .per_peer = 16});
//
// A peer is an IPv4 address, or by default an IPv6 address's /64: any host
// on a LAN can make up a fresh address of the LAN's /64 for every
// connection. The price is that the LAN's IPv6 hosts share one peer's
// place; where many clients must each have room (HomeKit controllers, which
// often come over link-local IPv6), count whole addresses (v6_prefix 128)
// and let the total bound the rest.
//
// Thread-safety: Accept and Close may be called from any task; the
// connections handed out may outlive the listener and release their places
// from any task.
// Lifetime: the returned listener owns the wrapped one.
// Errors: Accept gives the wrapped listener's errors as they come.
#include <cstddef>
#include <memory>

#include "platform/net/ip.h"
#include "platform/net/tcp.h"

namespace platform::net {

struct Caps {
  std::size_t total = 0;     // open at once, from every peer together
  std::size_t per_peer = 0;  // open at once from one peer (see PeerGroup)
  int v6_prefix = 64;        // the bits of an IPv6 address that name its peer
};

// The peer an address counts for: an IPv4 address itself (an IPv4 address in
// IPv6 form too), an IPv6 address's first v6_prefix bits (0 to 128) with its
// zone dropped.
[[nodiscard]] IP PeerGroup(const IP& ip, int v6_prefix = 64);

// Wraps inner; see above.
[[nodiscard]] std::unique_ptr<Listener> CapConnections(std::unique_ptr<Listener> inner, Caps caps);

}  // namespace platform::net
