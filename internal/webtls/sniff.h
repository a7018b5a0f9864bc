#pragma once
// Sniff lets one TCP port serve both HTTPS and plain HTTP: each accepted
// connection's first byte is looked at, and a TLS handshake record (22) makes
// it a TLS connection with cfg, anything else a plain one that reads that
// byte again. A client that sends nothing within the first-byte wait (10 s),
// or whose first read fails, is closed and never handed out.
//
// Thread-safety: Accept and Close may be called from any task; Close wakes
// every waiting Accept. Each connection is looked at in a task of its own, so
// a slow client never holds back the others.
// Lifetime: the returned listener owns the wrapped one; its destructor closes
// it and waits for the tasks it started.
// Errors: Accept gives ErrListenerClosed after Close, and the wrapped
// listener's accept errors as they come.
#include <chrono>
#include <memory>

#include "internal/webtls/cert.h"
#include "internal/webtls/conn.h"

namespace brivanta::webtls {

inline constexpr std::chrono::milliseconds kFirstByteWait = std::chrono::seconds(10);

// Starts the accept loop at once.
[[nodiscard]] std::unique_ptr<Listener> Sniff(std::unique_ptr<Listener> inner, const ServerConfig& cfg,
                                              std::chrono::milliseconds first_byte_wait = kFirstByteWait);

}  // namespace brivanta::webtls
