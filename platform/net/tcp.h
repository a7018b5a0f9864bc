#pragma once
// Stream connections with their two ends, listeners that hand them out, and
// the TCP kind of both over the package's non-blocking sockets. Servers take
// a Listener, so one of them can serve plain TCP, TLS, or connections that a
// sniffer sorted into the two.
//
//   auto l = ListenTCP(*Addr::Parse("127.0.0.1:0"));   // (*l)->Addr() has the port
//   auto c = (*l)->Accept(ctx);
//
// Thread-safety: one reader and one writer may use a Conn at the same time;
// Close may be called from any task and ends a blocked Read, Write or Accept.
// Errors: as platform::Stream; Accept gives ErrListenerClosed after Close; a
// failed listen reads "listen tcp <addr>: <cause>", a failed dial "dial tcp
// <host:port>: <cause>" (a failed name lookup "dial tcp: lookup <host>:
// <cause>").
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/stream.h"

namespace platform::net {

// Accept's error once the listener is closed; callers stop accepting on it.
extern const Error ErrListenerClosed;  // "use of closed network connection"

class Conn : public Stream {
 public:
  [[nodiscard]] virtual Addr LocalAddr() const = 0;
  [[nodiscard]] virtual Addr RemoteAddr() const = 0;
  // Whether the bytes travel through TLS.
  [[nodiscard]] virtual bool IsTLS() const { return false; }
  // Ends the sending direction only (the peer reads the end of the stream)
  // where the connection can; a no-op where it cannot.
  virtual Result<void> CloseWrite() { return {}; }
  // Ends both directions now while the owner still holds the connection:
  // a blocked Read or Write returns, and a poller watching PollFd sees the
  // end; the owner's Close follows as usual. Close where it cannot.
  virtual Result<void> Shutdown() { return Close(); }
  // The descriptor that turns readable when bytes (or the end of the stream)
  // arrive, for one task that watches many connections with poll or epoll
  // while none of them is read; -1 where there is none, as for a connection
  // that buffers bytes of its own. It stays valid until Close, and only
  // whoever owns the connection may watch it.
  [[nodiscard]] virtual int PollFd() const { return -1; }
  // Says the peer has proven itself (signed in, or sent what it came for),
  // so a listener that bounds its connections keeps this one rather than
  // drop it for a newer (platform/net/capped.h). A connection over another
  // passes it on; a no-op where nothing counts it.
  virtual void Keep() {}
  // While on, says the peer is in the middle of something that is costly to
  // start again and that only one may do at a time (a HomeKit pair setup),
  // so a listener that bounds its connections ends others to make room,
  // never this one; it still counts. Passed on and a no-op as Keep.
  virtual void Spare(bool on) { (void)on; }
};

// A server that serves each connection on a task of its own, as a listener
// with an accepting task of its own can reach it (Listener::HandTo): that
// task hands it a connection without waking the server's accepting task,
// which a client that connects per request would pay for each time.
class Taker {
 public:
  virtual ~Taker() = default;
  // Whether Take would serve a connection now, with nothing to wait for
  // first (the server's caps let it accept).
  [[nodiscard]] virtual bool Room() = 0;
  // Serves c or closes it, or gives it back untouched for Accept to hand
  // out instead (null: taken). Called on the listener's task, so it must
  // not block.
  [[nodiscard]] virtual std::unique_ptr<Conn> Take(std::unique_ptr<Conn> c) = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  [[nodiscard]] virtual Result<std::unique_ptr<Conn>> Accept(const Context& ctx) = 0;
  // Ends every waiting Accept; the first call's error only.
  virtual Result<void> Close() = 0;
  [[nodiscard]] virtual net::Addr Addr() const = 0;
  // From now on, connections ready to be handed out go to taker from the
  // listener's own task while its Room says so and none waits for Accept
  // before them (so the order stays Accept's); Accept hands out the rest,
  // and every accept error. Once Close has returned, taker is called no
  // more. False: the listener has no task of its own (the default), and
  // Accept alone hands out its connections.
  virtual bool HandTo(Taker* taker) {
    (void)taker;
    return false;
  }
};

// How a listening socket lets its connections through.
struct ListenOptions {
  // For a port whose clients speak first (HTTP, TLS): the system holds each
  // new connection, costing no descriptor, until its first bytes are in or
  // about a second has passed (TCP_DEFER_ACCEPT), before Accept sees it. A
  // listener that waits for the first byte itself (platform/net/first_byte.h)
  // then finds it there nearly every time, instead of watching the
  // connection until it arrives; a client that says nothing reaches it a
  // second late, and waits there as before.
  bool clients_speak_first = false;
};

// Listens on addr (port 0: a free port); an unspecified IPv6 address also
// takes IPv4 connections.
[[nodiscard]] Result<std::unique_ptr<Listener>> ListenTCP(const net::Addr& addr, ListenOptions opts = {});

// Connects to host (an IP address, or a name the system's resolver looks up)
// and port, trying the addresses in the order found. The context bounds the
// lookup and every attempt. Lookups run on a process-wide group of at most 16
// tasks (beyond that a caller waits for one to end); a lookup still running
// when its caller's context ends is left to finish there, its answer dropped.
[[nodiscard]] Result<std::unique_ptr<Conn>> DialTCP(const Context& ctx, std::string_view host, std::uint16_t port);
// The addresses of host: itself when it is an IP address, else what the
// system's resolver answers for the name, on the same bounded group of
// lookups DialTCP uses; the context bounds the wait.
// Errors: "lookup <host>: <reason>", the context's.
[[nodiscard]] Result<std::vector<IP>> LookupIP(const Context& ctx, std::string_view host);
// The names the system's resolver gives for ip (a reverse lookup), on the
// same bounded group; the context bounds the wait.
// Errors: "lookup <ip>: <reason>", the context's.
[[nodiscard]] Result<std::vector<std::string>> LookupAddr(const Context& ctx, const IP& ip);
// DialTCP to "host:port" as JoinHostPort writes it (an IPv6 address in
// brackets); "dial tcp <address>: missing port in address" without a port.
[[nodiscard]] Result<std::unique_ptr<Conn>> DialTCPAddress(const Context& ctx, std::string_view address);
// host and port as one address: "[fe80::1]:6668" for an IPv6 address.
[[nodiscard]] std::string JoinHostPort(std::string_view host, std::uint16_t port);
// host as a URL names it: an IPv6 address in brackets ("[fe80::1]"), any
// other text (a name, an IPv4 address, "host:port") as it is.
[[nodiscard]] std::string URLHost(std::string_view host);

}  // namespace platform::net
