/*
 * Opens the multicast sockets for IPv4 and IPv6 through one shared setup path, and filters
 * interface addresses down to those worth announcing. A failing setup step ends the setup with
 * that step's error.
 */
#include "tandrel/mdns/listen.h"

namespace tandrel::mdns {

using platform::Fail;
using platform::Result;
using platform::net::Addr;
using platform::net::IP;
using platform::net::UDPConn;

IP Group4() { return IP::V4(224, 0, 0, 251); }

IP Group6() { return *IP::Parse("ff02::fb"); }

namespace {

Result<Listener> listen(const IP& any, const IP& group, const platform::net::Interface* ifc, Addr announce_to) {
  auto conn = UDPConn::Listen(Addr{any, kPort}, {.reuse_addr = true});
  if (!conn) return Fail(conn.error());
  // Index 0 stands for the system's default interface; the outgoing interface is then left unset.
  const int index = ifc != nullptr ? ifc->index : 0;
  if (auto r = (*conn)->JoinGroup(group, index); !r) return Fail(r.error());
  if (index != 0) {
    if (auto r = (*conn)->SetMulticastInterface(index); !r) return Fail(r.error());
  }
  if (auto r = (*conn)->SetMulticastLoopback(false); !r) return Fail(r.error());
  // RFC 6762 section 11: mDNS datagrams go out with TTL 255.
  if (auto r = (*conn)->SetMulticastTTL(255); !r) return Fail(r.error());
  return Listener{std::move(*conn), std::move(announce_to)};
}

}  // namespace

Result<Listener> Listen4(const platform::net::Interface* ifc) {
  return listen(IP::V4Any(), Group4(), ifc, Addr{Group4(), kPort});
}

Result<Listener> Listen6(const platform::net::Interface* ifc) {
  // Checked first because the zone below is read from ifc.
  if (ifc == nullptr) return Fail("mdns: IPv6 needs an interface");
  return listen(IP::V6Any(), Group6(), ifc, Addr{Group6().WithZone(ifc->name), kPort});
}

std::vector<IP> publishable(const std::vector<platform::net::IfAddr>& addrs) {
  std::vector<IP> out;
  for (const auto& a : addrs) {
    IP ip = a.ip.Unmap().WithZone("");
    if (!ip.IsValid() || ip.IsLoopback() || ip.IsMulticast() || ip.IsUnspecified()) continue;
    out.push_back(std::move(ip));
  }
  return out;
}

Result<std::vector<IP>> InterfaceAddrs(const platform::net::Interface& ifc) {
  // Reads the interface again by name, so the result reflects its present addresses and not the
  // list held in ifc.
  auto fresh = platform::net::InterfaceByName(ifc.name);
  if (!fresh) return Fail(fresh.error());
  return publishable(fresh->addrs);
}

}  // namespace tandrel::mdns
