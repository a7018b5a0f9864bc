#pragma once
// The server side of TLS over any Conn, with OpenSSL working on memory
// buffers: the handshake runs on the first Read or Write, and every wait is a
// wait of the inner connection under the caller's Context.
//
// Thread-safety: one reader and one writer may work at once; the TLS state is
// guarded inside, and never while waiting on the inner connection.
// Lifetime: the connection owns the inner one and shares the configuration.
// Errors: "tls: <OpenSSL's reason>" for a failed handshake or a damaged
// record; the inner connection's errors as they come; ErrEOF after the peer's
// close_notify.
#include <memory>

#include "internal/webtls/cert.h"
#include "internal/webtls/conn.h"

namespace brivanta::webtls {

[[nodiscard]] std::unique_ptr<Conn> ServerTLS(std::unique_ptr<Conn> inner, const ServerConfig& cfg);

}  // namespace brivanta::webtls
