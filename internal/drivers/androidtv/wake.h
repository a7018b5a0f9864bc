#pragma once
// Wake-on-LAN for a sleeping TV: the magic packet sent to port 9 of the
// addresses the caller knows, the limited broadcast and the directed
// broadcast of every IPv4 network of each broadcast-capable interface.
//
// Thread-safety: the functions keep no state.
// Errors: "no network (MAC) address to wake the TV" for none or a hardware
// address of 8 or 20 bytes, "%q isn't a MAC address like aa:bb:cc:dd:ee:ff"
// for any other text that isn't a 6-byte one; the last send's error when
// every send failed.
#include <cstdint>
#include <string_view>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/net/interfaces.h"

namespace brivanta::drivers::androidtv {

inline constexpr std::uint16_t kWakePort = 9;

// The targets in sending order: extra, 255.255.255.255, then the directed
// broadcasts of the interfaces that are up, not loopback and not
// point-to-point.
[[nodiscard]] std::vector<std::string> wakeTargets(const std::vector<std::string>& extra,
                                                   const std::vector<platform::net::Interface>& interfaces);

// Sends the magic packet of mac (platform::net::MagicPacket's forms) to
// every target.
[[nodiscard]] platform::Result<void> Wake(std::string_view mac, const std::vector<std::string>& extra,
                                          std::uint16_t port = kWakePort);

}  // namespace brivanta::drivers::androidtv
