#pragma once
// Test support (linked by tests only, target platform_net_testing).
//
// Raw TCP clients for tests of listeners: one that connects from a chosen
// local address (any of 127.0.0.0/8 reaches a loopback listener, so each
// can stand for another host) and says nothing until told, and a wait for
// the server to close it; and the count of this process's threads, to show
// that waiting clients cost none.
//
// Thread-safety: the functions keep no state.
// Lifetime: the caller closes the descriptors it is given.
// Errors: ConnectFrom gives -1 when it cannot connect.
#include <chrono>

#include "platform/net/ip.h"

namespace platform::net {

// A blocking TCP socket bound to from (port 0) and connected to to.
[[nodiscard]] int ConnectFrom(const IP& from, const Addr& to);

// Whether the server closed fd (its end of the stream, or a reset) within
// bound; bytes sent before the close are read and dropped. The bound is a
// safety net for a broken build: callers pass a generous one.
[[nodiscard]] bool ClosedByServer(int fd, std::chrono::milliseconds bound = std::chrono::seconds(30));

// The threads this process runs now (from /proc/self/status), -1 unknown.
[[nodiscard]] int ProcessThreads();

}  // namespace platform::net
