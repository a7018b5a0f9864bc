#pragma once
// The sockets and addresses the mDNS responder serves on: port 5353 with
// address reuse (other responders on the host share it), joined to the mDNS
// group on one interface, sending multicast there with loopback off.
//
// Thread-safety: the functions keep no state.
// Errors: "mdns: IPv6 needs an interface"; otherwise the platform's socket
// and interface errors.
#include <memory>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/net/interfaces.h"
#include "platform/net/udp.h"

namespace tandrel::mdns {

inline constexpr std::uint16_t kPort = 5353;

// 224.0.0.251 and ff02::fb.
[[nodiscard]] platform::net::IP Group4();
[[nodiscard]] platform::net::IP Group6();

struct Listener {
  std::unique_ptr<platform::net::UDPConn> conn;
  platform::net::Addr group;  // where announcements go
};

// An IPv4 socket on port 5353 joined to 224.0.0.251 on the interface (the
// system's default one when ifc is null); the group is 224.0.0.251:5353.
[[nodiscard]] platform::Result<Listener> Listen4(const platform::net::Interface* ifc);
// The same for ff02::fb; the group carries the interface's name as zone.
[[nodiscard]] platform::Result<Listener> Listen6(const platform::net::Interface* ifc);

// The interface's addresses fit to publish, in the system's order: no
// loopback, multicast or unspecified addresses, IPv4 in IPv6 form turned
// into IPv4, link-local IPv6 kept without zone.
[[nodiscard]] platform::Result<std::vector<platform::net::IP>> InterfaceAddrs(const platform::net::Interface& ifc);
// The same filter over a list already read.
[[nodiscard]] std::vector<platform::net::IP> publishable(const std::vector<platform::net::IfAddr>& addrs);

}  // namespace tandrel::mdns
