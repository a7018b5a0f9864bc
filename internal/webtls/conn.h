#pragma once
// A stream connection with its two ends, and a listener that hands them out:
// what the web server reads and writes, whether the bytes arrive plain or
// through TLS.
//
// FIXME: Conn, Listener and the TCP types of tcp.h belong in platform/net once
// it has stream sockets.
//
// Thread-safety: one reader and one writer may use a Conn at the same time;
// Close may be called from any task and ends a blocked Read or Accept.
// Errors: as platform::Stream; Accept gives ErrListenerClosed after Close.
#include <memory>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/stream.h"

namespace brivanta::webtls {

// Accept's error once the listener is closed (Go's "closed network
// connection"); callers stop accepting on it.
extern const platform::Error ErrListenerClosed;

class Conn : public platform::Stream {
 public:
  [[nodiscard]] virtual platform::net::Addr LocalAddr() const = 0;
  [[nodiscard]] virtual platform::net::Addr RemoteAddr() const = 0;
};

class Listener {
 public:
  virtual ~Listener() = default;
  [[nodiscard]] virtual platform::Result<std::unique_ptr<Conn>> Accept(const platform::Context& ctx) = 0;
  // Ends every waiting Accept; the first call's error only.
  virtual platform::Result<void> Close() = 0;
  [[nodiscard]] virtual platform::net::Addr Addr() const = 0;
};

}  // namespace brivanta::webtls
