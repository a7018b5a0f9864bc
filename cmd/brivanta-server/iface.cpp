#include "cmd/brivanta-server/options.h"
#include "platform/net/interfaces.h"
#include "tandrel/mdns/service.h"

namespace brivanta {

std::optional<Interface> lanInterface;

namespace {

Interface fromNet(const platform::net::Interface& n) { return Interface{n.name, n.index, n.hardware_addr}; }

// An IPv4 address the node may advertise (IPv4-mapped IPv6 counts as IPv4).
bool hasAdvertisableIPv4(const platform::net::Interface& n) {
  for (const auto& a : n.addrs) {
    const platform::net::IP ip = a.ip.Unmap();
    if (ip.Is4() && !ip.IsLoopback() && !ip.IsMulticast() && !ip.IsUnspecified()) return true;
  }
  return false;
}

}  // namespace

platform::Result<Interface> pickInterface(const std::string& name) {
  if (!name.empty()) {
    auto n = platform::net::InterfaceByName(name);
    if (!n) return platform::Fail(n.error());
    return fromNet(*n);
  }
  auto all = platform::net::Interfaces();
  if (!all) return platform::Fail(all.error());
  for (const auto& n : *all) {
    if (n.up && !n.loopback && !n.point_to_point && n.multicast && !n.hardware_addr.empty() &&
        hasAdvertisableIPv4(n)) {
      return fromNet(n);
    }
  }
  return platform::Fail("no usable network interface; pass -iface");
}

std::string macID(const std::optional<Interface>& ifi) {
  if (!ifi || ifi->hardwareAddr.size() != 6) return "";
  std::string id = tandrel::mdns::HostFromMAC(ifi->hardwareAddr);
  // The placeholder address some virtual interfaces carry identifies nothing.
  if (id == "020000000000") return "";
  return id;
}

}  // namespace brivanta
