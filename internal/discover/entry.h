#pragma once
// The records of network discovery: one discovered device (Entry) with its
// status, what already belongs to this helper (Ours), and the raw sightings
// classification works on besides DNS-SD instances (SSDP answers and
// neighbour-table rows).
//
// Thread-safety: plain values.
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/ip.h"

namespace brivanta::discover {

// What the helper can do with a device, in the order the list shows them.
enum class Status : std::uint8_t {
  kPairDirectly,  // an unpaired HomeKit accessory or a commissionable Matter node
  kCanBridge,     // a driver matches and the user has an account or device for it
  kNeedsAccount,  // a driver matches and nothing is saved for it
  kBridged,       // this helper's own, or already brought in
  kInHome,        // paired with a home this helper is part of
  kOtherHome,     // a Matter node of a fabric this node does not belong to
  kUnsupported,   // none of the above
};

// "pair-directly", "can-bridge", ...
[[nodiscard]] std::string_view statusText(Status s);

struct Entry {
  std::string Key;
  std::string Kind;
  std::string Name;
  std::string Brand;
  std::string Model;
  std::string Addr;
  std::string MAC;
  discover::Status Status = Status::kUnsupported;
  std::vector<std::string> Sources;
  std::string Driver;

  // Kind, Brand, Model, Status and Key joined by "|", each "|" inside them
  // written "/".
  [[nodiscard]] std::string Short() const;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// The last scan's result as the pages and the settings API show it.
struct Discovery {
  std::chrono::system_clock::time_point At{};  // zero before the first successful scan
  bool Running = false;
  std::vector<Entry> Devices;
};

// A saved device known by its hardware address.
struct Known {
  std::string Brand, Name, Model, Kind, Driver;
};

// What already belongs to this helper.
struct Ours {
  std::vector<std::string> HAPIDs;          // device IDs of its HomeKit servers
  std::vector<std::uint64_t> Fabrics;       // compressed fabric IDs of its fabrics
  std::vector<std::string> MatterNodes;     // its operational instance labels
  std::set<std::string> Bridged;            // lower-case hardware addresses it brings in
  std::set<std::string> Linked;             // drivers with an account or saved device
  std::map<std::string, discover::Known> Known;  // saved devices by hardware address
  std::set<std::string> Covered;            // drivers whose found devices count as brought in
};

// One neighbour-table row.
struct Neighbor {
  platform::net::IP IP;
  std::string MAC;
};

// One SSDP answer: where it came from and three of its headers.
struct Answer {
  platform::net::IP From;
  std::string Server, ST, USN;

  friend bool operator==(const Answer&, const Answer&) = default;
};

}  // namespace brivanta::discover
