#include "internal/drivers/wiz/discover.h"

#include <cstdint>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "internal/driver/broadcast.h"
#include "internal/drivers/wiz/proto.h"
#include "internal/lights/skeleton.h"
#include "platform/net/gather.h"
#include "platform/net/ip.h"

namespace brivanta::drivers::wiz {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::net::Addr;

namespace {

// Datagrams are read whole up to this size.
constexpr std::size_t kDatagramBuffer = 65536;

// The MAC address a discovery answer gives, or "" when it doesn't count.
std::string answeringMAC(std::span<const std::uint8_t> datagram) {
  auto r = decodeReply(std::string_view(reinterpret_cast<const char*>(datagram.data()), datagram.size()));
  if (!r || r->Error || !r->Result) return {};
  if (r->Method != "registration" && r->Method != "getPilot") return {};
  auto mac = macOf(*r->Result);
  return mac ? lights::NormalMAC(*mac) : std::string();
}

}  // namespace

Result<std::vector<Found>> Discover(const platform::Context& ctx, platform::net::PacketConn& conn,
                                    std::string_view dest, platform::Clock::Duration wait, platform::Clock* clock) {
  const auto to = Addr::Parse(dest);
  if (!to || !to->ip.Is4()) return Fail(Errorf("wiz: {} is no IPv4 address and port", dest));
  const std::string& msg = registrationMessage();
  std::vector<Found> out;
  std::set<std::string> seen;
  auto r = platform::net::Gather(ctx, conn, std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()),
                                 *to, {.wait = wait, .clock = clock, .buffer = kDatagramBuffer},
                                 [&](std::span<const std::uint8_t> datagram, const Addr& from) {
                                   std::string mac = answeringMAC(datagram);
                                   if (mac.empty() || !seen.insert(mac).second) return;
                                   out.push_back({from.ip.Unmap().String(), std::move(mac)});
                                 });
  if (!r) return Fail(r.error());
  return out;
}

Result<std::vector<Found>> findWiz(const platform::Context& ctx) {
  return driver::broadcastSearch(
      [&](platform::net::UDPConn& conn) { return Discover(ctx, conn, kBroadcast, kDiscoverWait); });
}

}  // namespace brivanta::drivers::wiz
