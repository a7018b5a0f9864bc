/*
 * Finds the address and port behind an instance name by sending queries and folding the replies
 * into one Resolved. In resolveOn, reader tasks feed datagrams to an inbox and a timer raises
 * kTick there, while the loop alone updates the learnt state and sends. A reply with only the SRV
 * still helps, since the next query then also asks for the host's addresses.
 */
#include "tandrel/mdns/resolve.h"

#include <algorithm>

#include "tandrel/mdns/inbox.h"
#include "tandrel/mdns/listen.h"

namespace tandrel::mdns {

using platform::Fail;
using platform::Result;
using platform::net::Addr;
using platform::net::IP;

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kResolveQueue = 16;
constexpr unsigned kTick = 1;

int Rank(const IP& ip) {
  if (ip.Is4()) return 1;
  return ip.IsLinkLocalUnicast() ? 2 : 0;
}

}  // namespace

void Resolved::Add(std::span<const std::uint8_t> msg, const Name& instance) {
  auto r = parseResponse(msg);
  if (!r) return;
  const std::vector<const Record*> records = r->Records();
  for (const Record* rec : records) {
    // SRV data is priority, weight and port, two bytes each, then the target name, so more than 6
    // bytes are needed. TTL 0 announces a record's withdrawal, so it teaches nothing here.
    if (rec->Type != kTypeSRV || rec->TTL == 0 || rec->Data.size() <= 6 || !rec->Name.Equal(instance)) continue;
    auto target = readName(msg, rec->DataOffset + 6);
    if (!target) continue;
    if (!target->first.Equal(Host)) {
      Host = std::move(target->first);
      // Addresses learnt so far belong to the old host and must not be paired with the new one.
      Addrs.clear();
    }
    // Big-endian: bytes 0x15 and 0xA4 give 5376 + 164 = 5540.
    Port = static_cast<std::uint16_t>(rec->Data[4] << 8 | rec->Data[5]);
  }
  if (Host.labels.empty()) return;
  // A second pass, because an address record may stand before the SRV that names its host.
  for (const Record* rec : records) {
    const bool a = rec->Type == kTypeA && rec->Data.size() == 4;
    const bool aaaa = rec->Type == kTypeAAAA && rec->Data.size() == 16;
    if (!(a || aaaa) || rec->TTL == 0 || !rec->Name.Equal(Host)) continue;
    const IP ip = *IP::FromBytes(rec->Data);
    if (std::find(Addrs.begin(), Addrs.end(), ip) == Addrs.end()) Addrs.push_back(ip);
  }
}

std::optional<Addr> Resolved::Best(const std::string& zone_name) const {
  const IP* best = nullptr;
  for (const auto& ip : Addrs) {
    if (best == nullptr || Rank(ip) < Rank(*best)) best = &ip;
  }
  if (best == nullptr) return std::nullopt;
  if (Rank(*best) == 2) {
    if (zone_name.empty()) return std::nullopt;
    return Addr{best->WithZone(zone_name), Port};
  }
  return Addr{*best, Port};
}

std::vector<std::uint8_t> ResolveQuery(std::uint16_t id, const Name& instance, const Name* host) {
  std::vector<std::uint8_t> out;
  out.reserve(128);
  appendHeader(out, id, 0, host != nullptr ? 3 : 1, 0, 0, 0);
  appendQuestion(out, Question{instance, kTypeSRV, false});
  if (host != nullptr) {
    appendQuestion(out, Question{*host, kTypeAAAA, false});
    appendQuestion(out, Question{*host, kTypeA, false});
  }
  return out;
}

Result<Addr> resolveOn(const platform::Context& ctx, const Name& instance, std::vector<querySocket> socks,
                       platform::Clock::Duration interval, const std::string& zone_name, platform::Clock& clock) {
  auto box = std::make_shared<inbox>(kResolveQueue);
  std::vector<std::shared_ptr<platform::net::PacketConn>> conns;
  for (const auto& s : socks) conns.push_back(s.conn);
  // Declared after box, so it is destroyed first and the inbox outlives the readers that use it.
  readers tasks(ctx, std::move(conns), *box);

  Resolved learnt;
  std::uint16_t id = 1;
  auto send = [&] {
    const auto msg = ResolveQuery(id, instance, learnt.Host.labels.empty() ? nullptr : &learnt.Host);
    for (const auto& s : socks) {
      (void)s.conn->WriteTo(ctx, msg, s.group, clock.Now() + 1s);
    }
  };
  send();
  // The callback holds its own reference to the inbox, so a late tick still finds it alive. The
  // loop arms the next timer on each tick.
  auto stop_tick = clock.AfterFunc(interval, [box] { box->Raise(kTick); });
  for (;;) {
    inbox::Item item = box->Wait(ctx);
    if (item.ended) {
      stop_tick.Stop();
      return Fail(*ctx.Err());
    }
    if ((item.signals & kTick) != 0) {
      ++id;
      send();
      stop_tick = clock.AfterFunc(interval, [box] { box->Raise(kTick); });
    }
    if (!item.datagram) continue;
    learnt.Add(*item.datagram, instance);
    if (learnt.Port == 0 || learnt.Addrs.empty()) continue;
    // The first usable address ends the search, without waiting for a better rank. No result means
    // only link-local addresses and no zone name, so the loop keeps listening.
    if (auto best = learnt.Best(zone_name)) {
      stop_tick.Stop();
      return *best;
    }
  }
}

Result<Addr> Resolver::Resolve(const platform::Context& ctx, const Operational& op) const {
  if (!Interface) return Fail("mdns: Resolver needs an interface");
  std::vector<querySocket> socks;
  // Either address family may fail to open; only having neither is an error.
  if (auto six = platform::net::UDPConn::Listen(Addr{IP::V6Any(), 0})) {
    socks.push_back({std::move(*six), Addr{Group6().WithZone(Interface->name), kPort}, false});
  }
  if (auto four = platform::net::UDPConn::Listen(Addr{IP::V4Any(), 0})) {
    socks.push_back({std::move(*four), Addr{Group4(), kPort}, false});
  }
  if (socks.empty()) return Fail("mdns: no socket to resolve from");
  const platform::Clock::Duration every =
      Interval > platform::Clock::Duration::zero() ? Interval : platform::Clock::Duration(1s);
  return resolveOn(ctx, op.InstanceName(), std::move(socks), every, Interface->name,
                   clock != nullptr ? *clock : platform::SystemClock());
}

}  // namespace tandrel::mdns
