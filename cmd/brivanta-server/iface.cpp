#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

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

// An address the node would publish on the interface: IPv4 as above, or an
// IPv6 address that is neither loopback, multicast nor unspecified.
bool hasAdvertisableAddr(const platform::net::Interface& n) {
  for (const auto& a : n.addrs) {
    const platform::net::IP ip = a.ip.Unmap();
    if (!ip.IsLoopback() && !ip.IsMulticast() && !ip.IsUnspecified()) return true;
  }
  return false;
}

// An interface named with -iface is taken only when there is something to
// advertise on it; otherwise the error names the interfaces that would do.
platform::Result<Interface> named(const std::string& name, const std::vector<platform::net::Interface>& all) {
  std::vector<std::string> usable;
  bool loopback = false;
  for (const auto& n : all) {
    // What is advertised on a loopback interface reaches no other device,
    // whatever addresses it carries.
    if (n.name == name && n.loopback) loopback = true;
    if (n.name == name && !n.loopback && n.up && hasAdvertisableAddr(n)) return fromNet(n);
    if (n.up && !n.loopback && n.multicast && hasAdvertisableAddr(n)) usable.push_back(n.name);
  }
  if (std::none_of(all.begin(), all.end(), [&](const auto& n) { return n.name == name; })) {
    auto missing = platform::net::InterfaceByName(name);
    if (!missing) return platform::Fail(missing.error());
    // It appeared after the list was read.
    if (missing->up && hasAdvertisableAddr(*missing)) return fromNet(*missing);
  }
  const std::string why =
      loopback ? fmt::format("interface {} is a loopback interface: no other device can reach what is advertised on it",
                             name)
               : fmt::format("interface {} is down or has no address to advertise", name);
  if (usable.empty()) {
    return platform::Fail(fmt::format(
        "{}{}", why, loopback ? "; no other interface has an address to advertise" : ", and no other interface has one"));
  }
  return platform::Fail(fmt::format("{}; interfaces that would work: {}", why, fmt::join(usable, ", ")));
}

}  // namespace

platform::Result<Interface> pickInterface(const std::string& name) {
  auto all = platform::net::Interfaces();
  if (!all) return platform::Fail(all.error());
  if (!name.empty()) return named(name, *all);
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
