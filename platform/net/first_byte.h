#pragma once
// AwaitFirstByte hands out a listener's connections only once their first
// bytes have arrived, so a client that connects and says nothing costs a
// socket and nothing more: one accepting task and one poller task watch every
// waiting connection together (epoll), however many there are. A connection
// still silent after `wait` (on the given clock), or whose peer ends it or
// fails before sending a byte, is closed and never handed out. Connections
// are handed out in the order their bytes arrived; the bytes stay unread.
//
//   auto l = AwaitFirstByte(CapConnections(std::move(tcp), caps), std::chrono::seconds(10));
//
// A connection without a PollFd (one that buffers bytes of its own) is
// handed out at once. With a taker (Listener::HandTo), a connection is
// handed to it from the task that found its bytes in (the accepting task or
// the poller), which spares a server that starts a task per connection its
// own accepting task's wake-up, and Accept gets those the taker had no room
// for. Waiting connections count against the caps of a
// CapConnections listener below, so put one there to bound them.
//
// Thread-safety: Accept and Close may be called from any task; Close ends
// every waiting Accept.
// Lifetime: the listener owns the wrapped one; the clock must outlive it;
// the destructor closes it (and the connections still waiting) and waits
// for its two tasks.
// Errors: Accept gives ErrListenerClosed after Close, and the wrapped
// listener's other accept errors as they come (after each, accepting pauses
// a little, as the descriptors it lacked may come free).
#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/net/tcp.h"

namespace platform::net {

class FirstByteListener : public Listener {
 public:
  // Connections accepted and not yet handed out or dropped.
  [[nodiscard]] virtual std::size_t Waiting() const = 0;
};

// Starts accepting from inner at once. clock null: SystemClock(). Fails only
// when the system gives no descriptor or thread for the poller ("first byte:
// <cause>").
[[nodiscard]] Result<std::unique_ptr<FirstByteListener>> AwaitFirstByte(std::unique_ptr<Listener> inner,
                                                                        Clock::Duration wait, Clock* clock = nullptr);

}  // namespace platform::net
