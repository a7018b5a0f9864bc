/*
 * Opens a search's IPv4 socket on port 0, so the system picks a free port, and closes it again if
 * broadcasting can't be turned on.
 */
#include "internal/driver/broadcast.h"

#include "platform/net/ip.h"

namespace brivanta::driver {

platform::Result<std::unique_ptr<platform::net::UDPConn>> broadcastConn() {
  auto conn = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4Any(), 0});
  if (!conn) return platform::Fail(conn.error());
  if (auto b = (*conn)->SetBroadcast(true); !b) {
    (void)(*conn)->Close();
    return platform::Fail(b.error());
  }
  return conn;
}

}  // namespace brivanta::driver
