#include "internal/drivers/kasa/discover.h"

#include <cstdint>
#include <set>
#include <span>

#include "internal/driver/broadcast.h"
#include "platform/net/gather.h"
#include "platform/net/ip.h"
#include "platform/net/socket.h"

namespace brivanta::drivers::kasa {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::net::Addr;

Result<std::vector<Found>> Discover(const platform::Context& ctx, platform::net::PacketConn& conn,
                                    std::string_view dest, platform::Clock::Duration wait, platform::Clock* clock) {
  const auto to = Addr::Parse(dest);
  if (!to || !to->ip.Is4()) return Fail(Errorf("kasa: {} is no IPv4 address and port", dest));
  const auto request = Scramble(SysInfoRequest());
  std::vector<Found> out;
  std::set<std::string> seen;
  // Datagrams are read whole up to 64 KiB.
  auto r = platform::net::Gather(ctx, conn, request, *to, {.wait = wait, .clock = clock, .buffer = 65536},
                                 [&](std::span<const std::uint8_t> d, const Addr& from) {
                                   auto reply = DecodeReply(Unscramble(d));
                                   if (!reply || !reply->GetSysinfo) return;
                                   SysInfo& info = *reply->GetSysinfo;
                                   if (info.Kind().empty() || info.DeviceID.empty()) return;
                                   if (!seen.insert(info.DeviceID).second) return;
                                   out.push_back({from.ip.Unmap().String(), std::move(info)});
                                 });
  if (!r) return Fail(r.error());
  // The caller's deadline ends the search with what came; its cancel is an error.
  if (auto e = ctx.Err(); e && !platform::Is(*e, platform::ErrDeadlineExceeded)) return Fail(*e);
  return out;
}

Result<std::vector<Found>> findKasa(const platform::Context& ctx) {
  return driver::broadcastSearch(
      [&](platform::net::UDPConn& conn) { return Discover(ctx, conn, kBroadcast, kDiscoverWait); });
}

}  // namespace brivanta::drivers::kasa
