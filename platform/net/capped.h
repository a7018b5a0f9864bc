#pragma once
// CapConnections bounds the connections a listener lets in: at most
// caps.total open at once, at most caps.per_peer from one peer, and with
// caps.pool at most the pool's total for every listener sharing it, so the
// tasks and descriptors of all those listeners together stay bounded. A
// connection handed out keeps its place until it is closed (or destroyed).
// Put it first over the socket listener, so every layer above it (a wait for
// the first byte, TLS, HTTP) only ever sees connections within the caps.
//
//   auto l = CapConnections(std::move(*ListenTCP(addr)), {.total = 128, .per_peer = 16, .pool = ListenersPool()});
//   ... once the peer has signed in: conn->Keep();
//
// A connection past its peer's cap is closed as soon as it is accepted,
// before any task or buffer is spent on it, and Accept goes on waiting for
// the next: a peer's flood only ever churns what costs nothing. At the
// listener's total, or the pool's, a new connection takes the place of one
// that has not proven itself yet (Conn::Keep: signed in, or sent what it
// came for), so a flood of connections from many peers that say nothing,
// or say it slowly, cannot keep a user out: of the connections in the way
// (the listener's, or the pool's), the oldest of the peer that holds the
// most that have not proven themselves is ended (Conn::Shutdown: its owner
// sees the end and closes it); one spared for now (Conn::Spare) is passed
// over like a proven one. Only when every connection in the way has
// proven itself is the new one closed instead, as at the peer's cap. While
// 16 connections of the pool so ended are not closed yet, accepting waits:
// the connections in the system's queue wait there, costing nothing, until
// the tasks of the ended ones are done.
//
// A peer is an IPv4 address, or by default an IPv6 address's /64: any host
// on a LAN can make up a fresh address of the LAN's /64 for every
// connection. The price is that the LAN's IPv6 hosts share one peer's
// place; where many clients must each have room (HomeKit controllers, which
// often come over link-local IPv6), count whole addresses (v6_prefix 128)
// and let the total bound the rest.
//
// A server that accepts connections itself puts them through an Admission
// of its own caps instead.
//
// Thread-safety: Accept, Admit and Close may be called from any task; the
// connections handed out may outlive their listener and pool, release their
// places and Keep from any task.
// Lifetime: the returned listener owns the wrapped one.
// Errors: Accept gives the wrapped listener's errors as they come.
#include <cstddef>
#include <memory>

#include "platform/context.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"

namespace platform::net {

// The places of several listeners together.
class ConnectionPool {
 public:
  // At most total connections open at once in all its listeners.
  explicit ConnectionPool(std::size_t total);

  struct State;  // shared with the connections holding its places

 private:
  friend class Admission;
  std::shared_ptr<State> s_;
};

// The pool of the program's listeners that face the network: the web page,
// the HomeKit servers, the cameras' mail and web hooks. Made on first use.
[[nodiscard]] std::shared_ptr<ConnectionPool> ListenersPool();

struct Caps {
  std::size_t total = 0;     // open at once, from every peer together
  std::size_t per_peer = 0;  // open at once from one peer (see PeerGroup)
  int v6_prefix = 64;        // the bits of an IPv6 address that name its peer
  // A kept connection gives its place back and counts in no cap from then
  // on, the pool's neither: for peers that only a key of their own proves
  // and that are few (paired HomeKit controllers), whom no number of
  // theirs must keep a newcomer out. Otherwise a kept one holds its place.
  bool kept_leave = false;
  // Shared with other listeners; none: these caps alone.
  std::shared_ptr<ConnectionPool> pool;
};

// The peer an address counts for: an IPv4 address itself (an IPv4 address in
// IPv6 form too), an IPv6 address's first v6_prefix bits (0 to 128) with its
// zone dropped.
[[nodiscard]] IP PeerGroup(const IP& ip, int v6_prefix = 64);

// The caps of one listener, for a server that accepts itself.
class Admission {
 public:
  explicit Admission(Caps caps);

  // Before each accept: waits while the pool has as many connections ended
  // for newer ones and not closed yet as it lets be, or until ctx ends.
  void WaitRoom(const Context& ctx);
  // Whether WaitRoom would return at once.
  [[nodiscard]] bool Room() const;
  // c with its place, made as the file's comment says: its Close (or its
  // destruction) gives the place back first, its Keep keeps it (or gives
  // it back, with kept_leave), its Spare spares it meanwhile. Null when
  // there is no room: c is closed then.
  [[nodiscard]] std::unique_ptr<Conn> Admit(std::unique_ptr<Conn> c);

 private:
  // Fixed after construction.
  const Caps caps_;
  const std::shared_ptr<ConnectionPool::State> places_;
  const std::uint64_t owner_;  // tells this admission's places from the pool's others
};

// Wraps inner; see above.
[[nodiscard]] std::unique_ptr<Listener> CapConnections(std::unique_ptr<Listener> inner, Caps caps);

}  // namespace platform::net
