#pragma once
// The commissionable node the mDNS tests advertise, and its host's addresses.
#include <vector>

#include "platform/net/ip.h"
#include "tandrel/mdns/service.h"

namespace tandrel::mdns::testdata {

inline Node Base() {
  Node n;
  n.Instance = "0123456789ABCDEF";
  n.Host = "001A2B3C4D5E";
  n.Discriminator = 3840;
  return n;
}

// One IPv4 and one link-local IPv6 address.
inline const std::vector<platform::net::IP> kAddrs = {*platform::net::IP::Parse("192.0.2.5"),
                                                      *platform::net::IP::Parse("fe80::1")};

}  // namespace tandrel::mdns::testdata
