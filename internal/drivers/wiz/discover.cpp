#include "internal/drivers/wiz/discover.h"

#include <cstdint>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "internal/drivers/wiz/proto.h"
#include "internal/lights/skeleton.h"
#include "platform/net/ip.h"
#include "platform/net/socket.h"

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
  if (auto sent = conn.WriteTo(ctx, std::span(reinterpret_cast<const std::uint8_t*>(msg.data()), msg.size()), *to);
      !sent) {
    return Fail(sent.error());
  }

  // The wait, or the end of ctx, ends the search; either only stops it.
  platform::Clock& c = clock != nullptr ? *clock : platform::SystemClock();
  auto [search, endSearch] = platform::WithCancel(ctx);
  const platform::Clock::Timer waited = c.AfterFunc(wait, endSearch);
  std::vector<Found> out;
  std::set<std::string> seen;
  std::vector<std::uint8_t> buf(kDatagramBuffer);
  for (;;) {
    auto got = conn.ReadFrom(search, buf);
    if (!got) {
      const bool over = search.Done() || platform::Is(got.error(), platform::net::ErrClosed) ||
                        platform::Is(got.error(), platform::net::ErrTimeout);
      endSearch();
      if (over) return out;
      return Fail(got.error());
    }
    std::string mac = answeringMAC(std::span<const std::uint8_t>(buf.data(), got->size));
    if (mac.empty() || !seen.insert(mac).second) continue;
    out.push_back({got->from.ip.Unmap().String(), std::move(mac)});
  }
}

Result<std::vector<Found>> findWiz(const platform::Context& ctx) {
  auto conn = platform::net::UDPConn::Listen(Addr{platform::net::IP::V4Any(), 0});
  if (!conn) return Fail(conn.error());
  if (auto b = (*conn)->SetBroadcast(true); !b) {
    (void)(*conn)->Close();
    return Fail(b.error());
  }
  auto found = Discover(ctx, **conn, kBroadcast, kDiscoverWait);
  (void)(*conn)->Close();
  return found;
}

}  // namespace brivanta::drivers::wiz
