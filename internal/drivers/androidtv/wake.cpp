#include "internal/drivers/androidtv/wake.h"

#include "platform/net/udp.h"

namespace brivanta::drivers::androidtv {

using platform::Fail;
using platform::Result;

std::vector<std::uint8_t> magicPacket(std::span<const std::uint8_t> mac) {
  std::vector<std::uint8_t> p(6, 0xff);
  for (int i = 0; i < 16; i++) p.insert(p.end(), mac.begin(), mac.end());
  return p;
}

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

Result<void> Wake(std::span<const std::uint8_t> mac, const std::vector<std::string>& extra, std::uint16_t port) {
  if (mac.size() != 6) return Fail("no network (MAC) address to wake the TV");
  const std::vector<std::uint8_t> packet = magicPacket(mac);
  auto sock = platform::net::UDPConn::Listen(platform::net::Addr{platform::net::IP::V4Any(), 0});
  if (!sock) return Fail(sock.error());
  (void)(*sock)->SetBroadcast(true);
  auto ifs = platform::net::Interfaces();
  const auto targets = wakeTargets(extra, ifs ? *ifs : std::vector<platform::net::Interface>{});
  bool sent = false;
  Result<void> last = Fail("no address to wake the TV at");
  for (const std::string& t : targets) {
    auto ip = platform::net::IP::Parse(t);
    if (!ip || !ip->Is4()) continue;
    last = (*sock)->WriteTo(platform::Context::Background(), packet, platform::net::Addr{*ip, port});
    sent = sent || last.has_value();
  }
  (void)(*sock)->Close();
  if (sent) return {};
  return last;
}

}  // namespace brivanta::drivers::androidtv
