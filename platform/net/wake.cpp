/*
 * Builds the Wake-on-LAN packet in memory and sends a given packet once as an IPv4 broadcast.
 * MagicPacket has parseMAC reduce the text to six bytes and then lays out the payload, without
 * touching the network. SendBroadcast doesn't look at the payload, and opens a socket for each
 * call, so no state is shared.
 */
#include "platform/net/wake.h"

#include <string>

#include "platform/context.h"
#include "platform/net/udp.h"

namespace platform::net {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 12 hex digits of mac with its separators where one of the notations
// puts them.
std::optional<std::array<std::uint8_t, 6>> parseMAC(std::string_view mac) {
  std::string digits;
  // 17 is 12 digits and 5 separators. The size is tested first, which keeps mac[2] in range.
  if (mac.size() == 17 && (mac[2] == ':' || mac[2] == '-')) {
    for (std::size_t i = 0; i < mac.size(); ++i) {
      if (i % 3 == 2) {
        if (mac[i] != mac[2]) return std::nullopt;
      } else {
        digits += mac[i];
      }
    }
  } else if (mac.size() == 14 && mac[4] == '.' && mac[9] == '.') {
    for (std::size_t i = 0; i < mac.size(); ++i) {
      if (i != 4 && i != 9) digits += mac[i];
    }
  } else {
    return std::nullopt;
  }
  std::array<std::uint8_t, 6> out{};
  // Both branches leave exactly 12 characters, so the highest index is 11. "a4" gives 10 * 16 + 4
  // = 164.
  for (std::size_t i = 0; i < 6; ++i) {
    const int hi = hexDigit(digits[2 * i]), lo = hexDigit(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace

std::optional<MagicPacketBytes> MagicPacket(std::string_view mac) {
  const auto hw = parseMAC(mac);
  if (!hw) return std::nullopt;
  MagicPacketBytes p{};
  for (std::size_t i = 0; i < 6; ++i) p[i] = 0xFF;
  for (std::size_t r = 0; r < 16; ++r) {
    // The last byte written is 6 + 15 * 6 + 5 = 101.
    for (std::size_t i = 0; i < 6; ++i) p[6 + r * 6 + i] = (*hw)[i];
  }
  return p;
}

Result<void> SendBroadcast(std::string_view address, std::span<const std::uint8_t> packet) {
  const auto to = Addr::Parse(address);
  if (!to || !to->ip.Unmap().Is4()) return Fail(Errorf("broadcast {}: not an IPv4 address and port", address));
  auto conn = UDPConn::Listen(Addr{IP::V4(0, 0, 0, 0), 0});
  if (!conn) return Fail(conn.error());
  // Must come before the write: the system refuses broadcast destinations otherwise.
  if (auto b = (*conn)->SetBroadcast(true); !b) {
    (void)(*conn)->Close();
    return Fail(b.error());
  }
  auto w = (*conn)->WriteTo(Context::Background(), packet, Addr{to->ip.Unmap(), to->port});
  (void)(*conn)->Close();
  if (!w) return Fail(Wrapf(w.error(), "broadcast {}: {}", address, w.error().Text()));
  return {};
}

}  // namespace platform::net
