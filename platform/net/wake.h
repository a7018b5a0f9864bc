#pragma once
// Wake-on-LAN: the magic packet for a hardware address, and the sender that
// broadcasts it, shared by every maker whose devices sleep with their
// network card listening (televisions).
//
//   auto p = net::MagicPacket("a4:5e:60:01:02:03");   // 102 bytes
//   (void)net::SendBroadcast("255.255.255.255:9", *p);
//
// Thread-safety: both are pure or use a socket of their own.
// Errors: SendBroadcast's "broadcast <address>: <reason>" and the socket's.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/error.h"

namespace platform::net {

inline constexpr std::size_t kMagicPacketSize = 102;
using MagicPacketBytes = std::array<std::uint8_t, kMagicPacketSize>;

// Six 0xFF bytes and the address sixteen times, for a 6-byte address written
// as six pairs of hexadecimal digits joined by colons or hyphens, or three
// groups of four joined by points (either letter case); nothing for any
// other text (a longer hardware address included).
[[nodiscard]] std::optional<MagicPacketBytes> MagicPacket(std::string_view mac);

// Sends packet once to an IPv4 "host:port" from a new UDP socket allowed to
// broadcast, closed again on every path.
[[nodiscard]] Result<void> SendBroadcast(std::string_view address, std::span<const std::uint8_t> packet);

}  // namespace platform::net
