#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "cmd/brivanta-server/options.h"

namespace brivanta {

std::optional<Interface> lanInterface;

namespace {

struct Seen {
  Interface ifi;
  unsigned flags = 0;
  bool ipv4 = false;  // has an IPv4 address that may be advertised
};

// The system's interfaces in index order, with what the choice looks at.
// FIXME: move onto the platform's interface list once it exists.
platform::Result<std::vector<Seen>> interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return platform::Fail(platform::Errorf("route ip+net: {}", std::strerror(errno)));
  std::map<int, Seen> by_index;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    const int index = static_cast<int>(::if_nametoindex(a->ifa_name));
    Seen& s = by_index[index];
    s.ifi.name = a->ifa_name;
    s.ifi.index = index;
    s.flags = a->ifa_flags;
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
      s.ifi.hardwareAddr.assign(ll->sll_addr, ll->sll_addr + ll->sll_halen);
    } else if (a->ifa_addr->sa_family == AF_INET) {
      const auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
      const bool loopback = (ip >> 24) == 127, multicast = (ip >> 28) == 0xE, unspecified = ip == 0;
      if (!loopback && !multicast && !unspecified) s.ipv4 = true;
    }
  }
  ::freeifaddrs(list);
  std::vector<Seen> out;
  for (auto& [i, s] : by_index) out.push_back(std::move(s));
  return out;
}

}  // namespace

platform::Result<Interface> pickInterface(const std::string& name) {
  auto all = interfaces();
  if (!all) return platform::Fail(all.error());
  for (const Seen& s : *all) {
    if (!name.empty()) {
      if (s.ifi.name == name) return s.ifi;
      continue;
    }
    const bool usable = (s.flags & IFF_UP) && !(s.flags & IFF_LOOPBACK) && !(s.flags & IFF_POINTOPOINT) &&
                        (s.flags & IFF_MULTICAST) && !s.ifi.hardwareAddr.empty() && s.ipv4;
    if (usable) return s.ifi;
  }
  if (!name.empty()) return platform::Fail("route ip+net: no such network interface");
  return platform::Fail("no usable network interface; pass -iface");
}

std::string macID(const std::optional<Interface>& ifi) {
  if (!ifi || ifi->hardwareAddr.size() != 6) return "";
  std::string id;
  for (std::uint8_t b : ifi->hardwareAddr) id += fmt::format("{:02X}", b);
  // The placeholder address some virtual interfaces carry identifies nothing.
  if (id == "020000000000") return "";
  return id;
}

}  // namespace brivanta
