#pragma once
// Sniff lets one TCP port serve both HTTPS and plain HTTP: each accepted
// connection's first byte is looked at, and a TLS handshake record (22) makes
// it a TLS connection with cfg, anything else a plain one that reads that
// byte again. A client that sends nothing within the first-byte wait (10 s),
// or that ends or fails before its first byte, is closed and never handed
// out.
//
// The wait holds no task: one poller watches every silent connection
// (platform/net/first_byte.h), and Accept only reads bytes already there,
// so a slow client never holds back the others. Bound the connections below
// it (platform/net/capped.h): waiting ones hold their descriptors.
//
// Thread-safety: Accept and Close may be called from any task; Close wakes
// every waiting Accept and closes the connections still waiting.
// Lifetime: the returned listener owns the wrapped one; its destructor closes
// it and waits for the two tasks of the first-byte wait. The clock must
// outlive it.
// Errors: Accept gives ErrListenerClosed after Close, and the wrapped
// listener's accept errors as they come; Sniff fails only when the system
// gives no descriptor or thread for the poller ("webtls: first byte:
// <cause>").
#include <chrono>
#include <memory>

#include "internal/webtls/cert.h"
#include "internal/webtls/conn.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace brivanta::webtls {

inline constexpr std::chrono::milliseconds kFirstByteWait = std::chrono::seconds(10);

// Starts accepting at once. The wait is measured on clock (null: the
// system's).
[[nodiscard]] platform::Result<std::unique_ptr<Listener>> Sniff(
    std::unique_ptr<Listener> inner, const ServerConfig& cfg,
    std::chrono::milliseconds first_byte_wait = kFirstByteWait, platform::Clock* clock = nullptr);

}  // namespace brivanta::webtls
