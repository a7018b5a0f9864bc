#pragma once
// The socket a maker's search of the home network broadcasts from: UDP on
// IPv4, bound to a port of its own, with broadcast on, closed once the
// search is over.
//
//   return driver::broadcastSearch([&](platform::net::UDPConn& conn) {
//     return Discover(ctx, conn, kBroadcast, kDiscoverWait);
//   });
//
// Thread-safety: each call opens its own socket; search runs on the
// caller's task.
// Errors: the bind's or the broadcast option's (a socket whose option
// failed is closed first), else what search gives.
#include <memory>
#include <utility>

#include "platform/error.h"
#include "platform/net/udp.h"

namespace brivanta::driver {

// A UDP socket on 0.0.0.0, any port, with broadcast on.
[[nodiscard]] platform::Result<std::unique_ptr<platform::net::UDPConn>> broadcastConn();

// search(conn) on a broadcastConn, closed after; search gives a Result.
template <typename Search>
[[nodiscard]] auto broadcastSearch(Search search) -> decltype(search(std::declval<platform::net::UDPConn&>())) {
  auto conn = broadcastConn();
  if (!conn) return platform::Fail(conn.error());
  auto found = search(**conn);
  (void)(*conn)->Close();
  return found;
}

}  // namespace brivanta::driver
