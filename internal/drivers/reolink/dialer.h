#pragma once
// How the program reaches a saved camera: NetDialer signs in as "admin" over
// TCP port 9000, or, for a battery camera (one with a UID), over the UDP
// transport at its last address and, failing that, by searching the home
// networks for it. A camera found at another address by that search is only
// taken when it reports the saved serial (or the UID as its serial): its
// address is then kept for the next dial and the address-change callback is
// told; anything else answering for the UID is turned down.
//
//   Dialer d = NetDialer(saved, [&](const platform::net::IP& ip) { save(ip); });
//   auto conn = d(ctx);   // signed in; the caller signs out and closes
//
// Thread-safety: a Dialer may be called from several tasks at once; only the
// current address is shared, under a lock of its own. The callback runs on
// the dialling task.
// Errors: socket, connection, search and sign-in errors unchanged; a camera
// that isn't the saved one: "reolink: the camera answering for UID %s at %s
// isn't this camera".
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "internal/drivers/reolink/accessory.h"
#include "platform/clock.h"
#include "platform/net/interfaces.h"
#include "platform/net/udp.h"

namespace brivanta::drivers::reolink {

[[nodiscard]] Dialer NetDialer(Camera cam, Accessory::AddrFunc onAddr);

// The home networks the search runs on: the program's copy of the lister of
// the machine's IPv4 networks, set at start (tests replace it before use).
extern std::function<platform::Result<std::vector<platform::net::IfAddr>>()> homeNets;

namespace detail {

// What a dial reaches the network through; NetDialer uses the real ones.
struct netDeps {
  std::uint16_t tcpPort = 9000;
  // How long the saved address of a battery camera is tried before the search.
  std::chrono::steady_clock::duration direct = std::chrono::seconds(6);
  // An IPv4 UDP socket on any local port.
  std::function<platform::Result<std::unique_ptr<platform::net::PacketConn>>()> udp;
  platform::Clock* clock = nullptr;  // null: the system clock
};
[[nodiscard]] Dialer netDialer(Camera cam, Accessory::AddrFunc onAddr, netDeps deps);

}  // namespace detail
}  // namespace brivanta::drivers::reolink
