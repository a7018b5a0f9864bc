#pragma once
// zone is the complete set of records the responder publishes at one moment:
// the Matter commissionable service, one operational service per fabric
// identity, the other DNS-SD services, the service-type enumeration pointers
// and the host's address records. It is built whole from the descriptions and
// never changed; the responder swaps whole zones, so a zone taken under the
// responder's lock may be read after the lock is released.
//
// Thread-safety: immutable after newZone; any task may read it.
// Errors: newZone gives the first validation error of the descriptions.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/net/ip.h"
#include "tandrel/mdns/message.h"
#include "tandrel/mdns/service.h"

namespace tandrel::mdns {

class zone {
 public:
  // Every record once, in the order of building.
  std::vector<Record> records;
  // One group per advertised service in the same order, each ending with
  // all the address records; a single group of only the address records
  // when nothing is advertised.
  std::vector<std::vector<Record>> services;

  // Whether the zone holds a record with an equal name (ignoring case), the
  // same type and the same data; class and TTL are not compared.
  [[nodiscard]] bool has(const Name& name, std::uint16_t type, std::span<const std::uint8_t> data) const;
  // The records of that name and type (any type for kTypeANY), in zone order.
  [[nodiscard]] std::vector<Record> match(const Name& name, std::uint16_t qtype) const;
  // The answers to the questions and the additional records (the SRV and
  // TXT records of answered pointers, the addresses of SRV hosts), each
  // record at most once.
  [[nodiscard]] std::pair<std::vector<Record>, std::vector<Record>> answer(const std::vector<Question>& qs) const;
  // The packets that announce every group, each group in packets of its
  // own; with goodbye every TTL is 0.
  [[nodiscard]] std::vector<std::vector<std::uint8_t>> announcement(bool goodbye) const;
};

[[nodiscard]] platform::Result<zone> newZone(const Node& node, const std::vector<platform::net::IP>& addrs,
                                             bool commissionable, const std::vector<Operational>& ops,
                                             const std::vector<Service>& services);

// Record data: a name, an SRV body, TXT strings (an empty list is one 0 byte).
[[nodiscard]] std::vector<std::uint8_t> ptrData(const Name& target);
[[nodiscard]] std::vector<std::uint8_t> srvData(std::uint16_t port, const Name& host);
[[nodiscard]] std::vector<std::uint8_t> txtData(const std::vector<std::string>& strings);

}  // namespace tandrel::mdns
