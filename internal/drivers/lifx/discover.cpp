#include "internal/drivers/lifx/discover.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>

#include <fmt/format.h>

#include "internal/drivers/lifx/client.h"
#include "internal/drivers/lifx/proto.h"
#include "platform/net/gather.h"
#include "platform/net/ip.h"

namespace brivanta::drivers::lifx {

using platform::Errorf;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::size_t kAnswerBuffer = 4096;

}  // namespace

Result<void> setBroadcast(platform::net::UDPConn& conn) { return conn.SetBroadcast(true); }

Result<std::vector<Found>> Discover(const platform::Context& ctx, platform::net::PacketConn& conn,
                                    std::string_view address, platform::Clock::Duration listen,
                                    platform::Clock* clock) {
  const auto to = platform::net::Addr::Parse(address);
  if (!to || !to->ip.Is4()) return Fail(Errorf("lifx: {} isn't an IPv4 address and port", address));
  const std::uint32_t source = newSource();
  const auto ask = Packet({.Tagged = true, .Source = source, .Type = kGetService}, {});
  std::vector<Found> out;
  std::set<std::string> seen;
  auto r = platform::net::Gather(
      ctx, conn, ask, *to, {.wait = listen, .clock = clock, .buffer = kAnswerBuffer},
      [&](std::span<const std::uint8_t> datagram, const platform::net::Addr& from) {
        auto d = Decode(datagram);
        if (!d || d->Header.Source != source || d->Header.Type != kStateService) return;
        const auto port = parseStateService(d->Payload);
        if (!port) return;
        const auto& t = d->Header.Target;
        const std::string mac =
            fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", t[0], t[1], t[2], t[3], t[4], t[5]);
        if (mac == "000000000000" || !seen.insert(mac).second) return;
        out.push_back({from.ip.Unmap().String(), mac, static_cast<int>(*port)});
      });
  if (!r) return Fail(r.error());
  return out;
}

}  // namespace brivanta::drivers::lifx
