#pragma once
// The device's persisted records: the State it hands its owner after every
// committed change and takes back at start, with one FabricState per
// committed fabric and the nested access-control, key-set and group records.
// Their JSON form is in state_json.h.
//
// A State carries every fabric's operational private key: whoever stores it
// keeps it readable by the owner only.
//
// Thread-safety: plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tandrel::device {

using Bytes = std::vector<std::uint8_t>;

// One target of an access-control entry; a valid one sets at least one field
// and never both Endpoint and DeviceType.
struct Target {
  std::optional<std::uint32_t> Cluster;
  std::optional<std::uint16_t> Endpoint;
  std::optional<std::uint32_t> DeviceType;

  friend bool operator==(const Target&, const Target&) = default;
};

// One access-control entry. Privilege and AuthMode hold the data model's
// numbers (privilege 1 View to 5 Administer; auth mode 2 CASE or 3 Group).
struct ACLEntry {
  std::uint8_t FabricIndex = 0;
  std::uint8_t Privilege = 0;
  std::uint8_t AuthMode = 0;
  std::vector<std::uint64_t> Subjects;  // at most 4; empty: any subject
  std::vector<Target> Targets;          // at most 3; empty: everything

  friend bool operator==(const ACLEntry&, const ACLEntry&) = default;
};

// A group key set: 1 to 3 epoch keys of 16 bytes with their start times, in
// epoch order. Only policy 0 (trust first) is ever stored.
struct KeySet {
  std::uint8_t Policy = 0;
  std::vector<Bytes> EpochKeys;
  std::vector<std::uint64_t> StartTimes;

  friend bool operator==(const KeySet&, const KeySet&) = default;
};

// A fabric's key set other than its identity protection key (ID 0).
struct GroupKeySet {
  std::uint16_t ID = 0;  // 1 to 0xFFFF
  device::KeySet KeySet;

  friend bool operator==(const GroupKeySet&, const GroupKeySet&) = default;
};

// One entry of a fabric's group key map.
struct GroupKey {
  std::uint16_t Group = 0;   // 1 to 0xFFFF
  std::uint16_t KeySet = 0;  // 1 to 0xFFFF

  friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

// One group of a fabric: its name (at most 16 bytes) and the member
// endpoints in the order they joined (never empty).
struct Group {
  std::uint16_t ID = 0;
  std::string Name;
  std::vector<std::uint16_t> Endpoints;

  friend bool operator==(const Group&, const Group&) = default;
};

struct FabricState {
  std::uint8_t Index = 0;      // 1 to 254
  Bytes Root;                  // Matter TLV
  std::optional<Bytes> ICAC;   // Matter TLV, when the fabric has one
  Bytes NOC;                   // Matter TLV
  Bytes Key;                   // the operational P-256 scalar, 32 bytes big-endian
  std::uint16_t VendorID = 0;
  std::string Label;
  KeySet IPK;
  std::vector<GroupKeySet> GroupKeySets;  // at most 3
  std::vector<GroupKey> GroupKeyMap;      // at most 4
  std::vector<Group> Groups;              // at most 4

  friend bool operator==(const FabricState&, const FabricState&) = default;
};

struct State {
  std::vector<FabricState> Fabrics;  // committed fabrics in index order
  std::vector<ACLEntry> ACL;         // entries of committed fabrics only
  std::uint8_t Regulatory = 0;
  std::string Country;
  std::uint8_t NextIndex = 0;  // 0: none chosen yet

  friend bool operator==(const State&, const State&) = default;
};

// What the node hands the transport for one fabric's key set that serves at
// least one group of this node.
struct GroupReception {
  std::uint8_t FabricIndex = 0;
  std::uint64_t FabricID = 0;
  std::vector<Bytes> Keys;              // the operational group key of each epoch key
  std::vector<std::uint16_t> Groups;    // mapped to this key set, with members here

  friend bool operator==(const GroupReception&, const GroupReception&) = default;
};

}  // namespace tandrel::device
