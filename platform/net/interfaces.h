#pragma once
// The host's network interfaces and their addresses, read fresh from the
// system on every call (interfaces and addresses come and go while the
// program runs).
//
// Thread-safety: the functions keep no state.
// Errors: the system's error text ("interfaces: <reason>"); ErrNoInterface
// when a named interface does not exist.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/net/ip.h"

namespace platform::net {

extern const Error ErrNoInterface;  // "no such network interface"

// One address of an interface with the length of its network prefix.
struct IfAddr {
  IP ip;  // link-local IPv6 addresses carry no zone here
  int prefix_len = 0;

  friend bool operator==(const IfAddr&, const IfAddr&) = default;
};

struct Interface {
  int index = 0;
  std::string name;
  bool up = false;
  bool running = false;
  bool loopback = false;
  bool multicast = false;
  bool point_to_point = false;
  // Empty when the interface has none, or one of all zero bytes (loopback).
  std::vector<std::uint8_t> hardware_addr;
  // In the system's order: IPv4 before IPv6.
  std::vector<IfAddr> addrs;
};

// Every interface, by index.
[[nodiscard]] Result<std::vector<Interface>> Interfaces();
[[nodiscard]] Result<Interface> InterfaceByName(std::string_view name);
[[nodiscard]] Result<Interface> InterfaceByIndex(int index);

}  // namespace platform::net
