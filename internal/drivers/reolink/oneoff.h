#pragma once
// The shape every short camera operation has: dial its own connection, fit
// the connection's time-out to the caller's deadline, do the work, and on
// every way out sign out and close.
//
//   auto r = dialOnce(ctx, dial, [&](rl::Conn& c) { return c.SetWebhook(url); });
//
// Thread-safety: the functions keep no state; the connection is the
// caller's task's alone while the work runs.
// Errors: the dial's and the work's, unchanged.
#include <chrono>
#include <functional>

#include "internal/drivers/reolink/accessory.h"
#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::reolink {

// The shortest time-out a connection is given, however close the deadline.
inline constexpr std::chrono::steady_clock::duration kShortestTimeout = std::chrono::seconds(1);

// Cuts c's time-out to what is left of ctx's deadline (never below
// kShortestTimeout) when that is less; gives the time-out c had before.
std::chrono::steady_clock::duration fitTimeout(rl::Conn& c, const platform::Context& ctx);

// Dials with dial, fits the time-out, runs fn, then signs out and closes.
[[nodiscard]] platform::Result<void> dialOnce(const platform::Context& ctx, const Dialer& dial,
                                              const std::function<platform::Result<void>(rl::Conn&)>& fn);

}  // namespace brivanta::drivers::reolink
