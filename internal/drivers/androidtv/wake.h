#pragma once
// Wake-on-LAN for a sleeping TV: the magic packet sent to port 9 of the
// addresses the caller knows, the limited broadcast and the directed
// broadcast of every IPv4 network of each broadcast-capable interface.
//
// Thread-safety: the functions keep no state.
// Errors: "no network (MAC) address to wake the TV"; the socket's error;
// the last send's error when every send failed.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/net/interfaces.h"

namespace brivanta::drivers::androidtv {

inline constexpr std::uint16_t kWakePort = 9;

// Six bytes 0xff, then the MAC sixteen times.
[[nodiscard]] std::vector<std::uint8_t> magicPacket(std::span<const std::uint8_t> mac);

// The targets in sending order: extra, 255.255.255.255, then the directed
// broadcasts of the interfaces that are up, not loopback and not
// point-to-point.
[[nodiscard]] std::vector<std::string> wakeTargets(const std::vector<std::string>& extra,
                                                   const std::vector<platform::net::Interface>& interfaces);

[[nodiscard]] platform::Result<void> Wake(std::span<const std::uint8_t> mac, const std::vector<std::string>& extra,
                                          std::uint16_t port = kWakePort);

}  // namespace brivanta::drivers::androidtv
