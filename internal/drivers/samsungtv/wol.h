#pragma once
// Wake-on-LAN for a Samsung TV: the magic packet, broadcast three times.
//
//   (void)samsungtv::Wake(ctx, "a4:5e:60:01:02:03", {});
//
// Thread-safety: keeps no state.
// Errors: "samsungtv: <quoted> isn't a MAC address like aa:bb:cc:dd:ee:ff",
// "samsungtv: wake: <cause>".
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"

namespace brivanta::drivers::samsungtv {

inline constexpr std::string_view kWakeAddress = "255.255.255.255:9";
inline constexpr int kWakeSends = 3;

// Sends one datagram to an IPv4 "host:port" allowed to broadcast.
using Sender = std::function<platform::Result<void>(std::string_view address, std::span<const std::uint8_t> packet)>;

// Six 0xFF bytes and the 6-byte address sixteen times (colon, hyphen or
// dotted groups).
[[nodiscard]] platform::Result<std::vector<std::uint8_t>> MagicPacket(std::string_view mac);
// The packet three times, back to back, to 255.255.255.255:9; an empty
// sender broadcasts from a new UDP socket.
[[nodiscard]] platform::Result<void> Wake(const platform::Context& ctx, std::string_view mac, const Sender& send);

}  // namespace brivanta::drivers::samsungtv
