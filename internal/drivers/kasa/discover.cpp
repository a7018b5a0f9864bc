#include "internal/drivers/kasa/discover.h"

#include <cstdint>
#include <set>
#include <span>

#include "platform/net/ip.h"
#include "platform/net/socket.h"

namespace brivanta::drivers::kasa {

using platform::Errorf;
using platform::Fail;
using platform::Result;
using platform::net::Addr;

namespace {

// Datagrams are read whole up to this size.
constexpr std::size_t kDatagramBuffer = 65536;

// Whether a failed read only says the search is over.
bool searchOver(const platform::Error& e, const platform::Context& search, const platform::Context& caller) {
  if (platform::Is(e, platform::net::ErrClosed) || platform::Is(e, platform::net::ErrTimeout)) return true;
  // The wait's timer ends search; the caller's deadline ends both.
  if (!search.Err()) return false;
  const auto callerErr = caller.Err();
  return !callerErr || platform::Is(*callerErr, platform::ErrDeadlineExceeded);
}

}  // namespace

Result<std::vector<Found>> Discover(const platform::Context& ctx, platform::net::PacketConn& conn,
                                    std::string_view dest, platform::Clock::Duration wait, platform::Clock* clock) {
  const auto to = Addr::Parse(dest);
  if (!to || !to->ip.Is4()) return Fail(Errorf("kasa: {} is no IPv4 address and port", dest));
  const auto request = Scramble(SysInfoRequest());
  if (auto sent = conn.WriteTo(ctx, request, *to); !sent) return Fail(sent.error());

  platform::Clock& c = clock != nullptr ? *clock : platform::SystemClock();
  auto [search, endSearch] = platform::WithCancel(ctx);
  const platform::Clock::Timer waited = c.AfterFunc(wait, endSearch);
  std::vector<Found> out;
  std::set<std::string> seen;
  std::vector<std::uint8_t> buf(kDatagramBuffer);
  for (;;) {
    auto got = conn.ReadFrom(search, buf);
    if (!got) {
      const bool over = searchOver(got.error(), search, ctx);
      endSearch();
      if (over) return out;
      return Fail(got.error());
    }
    auto reply = DecodeReply(Unscramble(std::span<const std::uint8_t>(buf.data(), got->size)));
    if (!reply || !reply->GetSysinfo) continue;
    SysInfo& info = *reply->GetSysinfo;
    if (info.Kind().empty() || info.DeviceID.empty() || !seen.insert(info.DeviceID).second) continue;
    out.push_back({got->from.ip.Unmap().String(), std::move(info)});
  }
}

Result<std::vector<Found>> findKasa(const platform::Context& ctx) {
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

}  // namespace brivanta::drivers::kasa
