#pragma once
// What the mDNS responder publishes, as descriptions: Node is the Matter node
// (its commissionable service _matterc._udp.local and what its operational
// services share), Commissioning is an open commissioning window, Operational
// is the node's identity in one fabric (_matter._tcp.local), and Service is
// any other DNS-SD service (the web page, HomeKit bridges). The instance
// names, subtypes and TXT strings follow the Matter core specification's
// rules for commissionable and operational discovery.
//
// Descriptions are never corrected: validate gives the first rule broken and
// the whole description is refused.
//
// Thread-safety: values; no shared state.
// Errors: the validate texts below, quoted exactly by callers' logs.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"
#include "tandrel/mdns/name.h"

namespace tandrel::mdns {

inline constexpr std::uint16_t kMatterPort = 5540;

struct Node {
  std::string Instance;  // 16 upper-case hex digits (RandomInstance)
  std::string Host;      // host label; the host name is Host.local
  std::uint16_t Port = 0;  // 0 publishes 5540
  std::uint16_t Discriminator = 0;  // 12 bits
  std::optional<std::uint8_t> ShortDiscriminator;  // absent: Discriminator >> 8
  int CommissioningMode = 0;  // 0, 1 or 2
  std::uint16_t VendorID = 0;   // 0: not published
  std::uint16_t ProductID = 0;  // published only with a vendor
  std::uint32_t DeviceType = 0;
  std::string DeviceName;
  std::string RotatingID;
  std::uint16_t PairingHint = 0;
  std::string PairingInstruction;
  std::uint32_t IdleInterval = 0;     // ms
  std::uint32_t ActiveInterval = 0;   // ms
  std::uint16_t ActiveThreshold = 0;  // ms

  // Instance._matterc._udp.local
  [[nodiscard]] Name InstanceName() const;
  // Host.local
  [[nodiscard]] Name HostName() const;
  // The commissionable TXT strings, in order.
  [[nodiscard]] std::vector<std::string> TXT() const;
  // The operational TXT strings (session intervals), in order; may be empty.
  [[nodiscard]] std::vector<std::string> mrpTXT() const;
  // The commissionable subtype names (_V, _T, _S, _L, _CM under
  // _sub._matterc._udp.local), in order.
  [[nodiscard]] std::vector<Name> Subtypes() const;
  // Success, or the first rule broken.
  [[nodiscard]] platform::Result<void> validate() const;
};

struct Commissioning {
  int Mode = 0;
  std::uint16_t Discriminator = 0;
};

struct Operational {
  std::uint64_t CompressedFabricID = 0;
  std::uint64_t NodeID = 0;

  // "<fabric>-<node>" (each 16 upper-case hex digits)._matter._tcp.local
  [[nodiscard]] Name InstanceName() const;
  // _I<fabric>._sub._matter._tcp.local
  [[nodiscard]] Name Subtype() const;

  friend bool operator==(const Operational&, const Operational&) = default;
};

struct Service {
  std::string Instance;
  mdns::Name Type;  // with its domain: _hap._tcp.local
  std::uint16_t Port = 0;
  std::vector<std::string> TXT;  // each one TXT string, normally key=value

  // Instance followed by Type.
  [[nodiscard]] Name InstanceName() const;
  [[nodiscard]] platform::Result<void> validate() const;
};

// The 16 upper-case hex digits of 8 random bytes: a commissionable instance.
[[nodiscard]] std::string RandomInstance(std::span<const std::uint8_t, 8> bytes);
// Two upper-case hex digits per byte: a host label from a hardware address.
[[nodiscard]] std::string HostFromMAC(std::span<const std::uint8_t> bytes);

// The first `chars` characters of s in double quotes, with quotes,
// backslashes and control characters escaped (platform::Quote).
[[nodiscard]] std::string quotePrefix(std::string_view s, std::size_t chars);

}  // namespace tandrel::mdns
