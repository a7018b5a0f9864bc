#include "internal/drivers/androidtv/wake.h"

#include "platform/net/ip.h"
#include "platform/net/tcp.h"
#include "platform/net/wake.h"
#include "platform/strings.h"

namespace brivanta::drivers::androidtv {

using platform::Fail;
using platform::Result;

namespace {

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The bytes of a hardware address written in one of its forms (pairs of
// hexadecimal digits joined by colons or hyphens, or groups of four joined
// by points) of a size network hardware has: 6 (a network card), 8 (an
// EUI-64) or 20 (InfiniBand); 0 for any other text.
std::size_t hardwareAddressSize(std::string_view text) {
  if (text.empty()) return 0;
  const bool dotted = text.find('.') != std::string_view::npos;
  const std::size_t group = dotted ? 4 : 2;
  const char sep = dotted ? '.' : (text.find('-') != std::string_view::npos ? '-' : ':');
  std::size_t at = 0;
  std::size_t bytes = 0;
  for (;;) {
    if (text.size() - at < group) return 0;
    for (std::size_t i = 0; i < group; ++i) {
      if (!hexDigit(text[at + i])) return 0;
    }
    at += group;
    bytes += group / 2;
    if (at == text.size()) break;
    if (text[at] != sep) return 0;
    ++at;
  }
  return bytes == 6 || bytes == 8 || bytes == 20 ? bytes : 0;
}

}  // namespace

std::vector<std::string> wakeTargets(const std::vector<std::string>& extra,
                                     const std::vector<platform::net::Interface>& interfaces) {
  std::vector<std::string> out = extra;
  out.emplace_back("255.255.255.255");
  for (const platform::net::Interface& ifi : interfaces) {
    if (!ifi.up || ifi.loopback || ifi.point_to_point) continue;
    for (const platform::net::IfAddr& a : ifi.addrs) {
      if (!a.ip.Is4() || a.prefix_len < 0 || a.prefix_len > 32) continue;
      auto b = a.ip.Bytes();
      const std::uint32_t host = a.prefix_len == 32 ? 0 : (0xffffffffu >> a.prefix_len);
      std::uint32_t v = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
      v |= host;
      out.push_back(platform::net::IP::V4(static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v))
                        .String());
    }
  }
  return out;
}

Result<void> Wake(std::string_view mac, const std::vector<std::string>& extra, std::uint16_t port) {
  const std::string trimmed = platform::TrimSpace(mac);
  const auto packet = platform::net::MagicPacket(trimmed);
  if (!packet) {
    // Nothing to wake with: no address at all, or a hardware address of
    // another size (only a network card's six bytes wake a set).
    if (trimmed.empty() || hardwareAddressSize(trimmed) != 0) return Fail("no network (MAC) address to wake the TV");
    return Fail(platform::Errorf("{} isn't a MAC address like aa:bb:cc:dd:ee:ff", platform::Quote(mac)));
  }
  auto ifs = platform::net::Interfaces();
  bool sent = false;
  Result<void> last = Fail("no address to wake the TV at");
  for (const std::string& t : wakeTargets(extra, ifs ? *ifs : std::vector<platform::net::Interface>{})) {
    auto ip = platform::net::IP::Parse(t);
    if (!ip || !ip->Is4()) continue;
    last = platform::net::SendBroadcast(platform::net::JoinHostPort(t, port), *packet);
    sent = sent || last.has_value();
  }
  if (sent) return {};
  return last;
}

}  // namespace brivanta::drivers::androidtv
