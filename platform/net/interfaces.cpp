/*
 * Folds the flat list getifaddrs returns, with its separate entries for link-layer, IPv4 and IPv6
 * addresses, into one record per interface name. A second pass settles each record's index, leaves
 * out interfaces that no longer resolve, and puts addresses and interfaces in order. The lookups
 * by name and by index each take a whole new listing and pick from it, so two calls may see
 * different states of the system.
 */
#include "platform/net/interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>

#include "platform/net/socket.h"

namespace platform::net {

const Error ErrNoInterface = Error::Sentinel("no such network interface");

namespace {

int PrefixLen(const sockaddr* mask) {
  if (mask == nullptr) return 0;
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  }
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) bits += std::popcount(p[i]);
  return bits;
}

void SetFlags(Interface& ifc, unsigned flags) {
  ifc.up = (flags & IFF_UP) != 0;
  ifc.running = (flags & IFF_RUNNING) != 0;
  ifc.loopback = (flags & IFF_LOOPBACK) != 0;
  ifc.multicast = (flags & IFF_MULTICAST) != 0;
  ifc.point_to_point = (flags & IFF_POINTOPOINT) != 0;
}

}  // namespace

Result<std::vector<Interface>> Interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Fail(SocketError("interfaces", errno));
  std::map<std::string, Interface> by_name;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // The first entry for a name creates the record; later ones add to it, whatever order they
    // come in.
    Interface& ifc = by_name[a->ifa_name];
    ifc.name = a->ifa_name;
    SetFlags(ifc, a->ifa_flags);
    // An entry may come without an address; its name and flags are already kept by then.
    if (a->ifa_addr == nullptr) continue;
    switch (a->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        ifc.index = ll->sll_ifindex;
        // The length is capped at the array's size, so a longer hardware address is cut rather
        // than read past its end.
        const std::size_t n = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
        const bool nonzero = std::any_of(ll->sll_addr, ll->sll_addr + n, [](unsigned char c) { return c != 0; });
        if (nonzero) ifc.hardware_addr.assign(ll->sll_addr, ll->sll_addr + n);
        break;
      }
      case AF_INET:
      case AF_INET6: {
        Addr got = FromSockAddr(a->ifa_addr, a->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in)
                                                                                : sizeof(sockaddr_in6));
        ifc.addrs.push_back(IfAddr{got.ip.WithZone(""), PrefixLen(a->ifa_netmask)});
        break;
      }
      default:
        break;
    }
  }
  ::freeifaddrs(list);
  std::vector<Interface> out;
  for (auto& [name, ifc] : by_name) {
    // Index 0 means no link-layer entry was seen for this name, so the system is asked; it answers
    // 0 for a name it doesn't know.
    if (ifc.index == 0) ifc.index = static_cast<int>(::if_nametoindex(name.c_str()));
    if (ifc.index == 0) continue;  // gone while we read
    // IPv4 first, as the system lists them; the sort is stable within a family.
    std::stable_sort(ifc.addrs.begin(), ifc.addrs.end(),
                     [](const IfAddr& x, const IfAddr& y) { return x.ip.Is4() && !y.ip.Is4(); });
    out.push_back(std::move(ifc));
  }
  // The map yields names in alphabetical order, so the order by index has to be made here.
  std::sort(out.begin(), out.end(), [](const Interface& x, const Interface& y) { return x.index < y.index; });
  return out;
}

Result<Interface> InterfaceByName(std::string_view name) {
  auto all = Interfaces();
  if (!all) return Fail(all.error());
  for (auto& ifc : *all) {
    // The listing is local to this call, so the match can be moved out of it.
    if (ifc.name == name) return std::move(ifc);
  }
  return Fail(Wrapf(ErrNoInterface, "interface {}: {}", name, ErrNoInterface.Text()));
}

Result<Interface> InterfaceByIndex(int index) {
  auto all = Interfaces();
  if (!all) return Fail(all.error());
  for (auto& ifc : *all) {
    if (ifc.index == index) return std::move(ifc);
  }
  return Fail(Wrapf(ErrNoInterface, "interface {}: {}", index, ErrNoInterface.Text()));
}

}  // namespace platform::net
