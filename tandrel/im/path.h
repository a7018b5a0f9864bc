#pragma once
// The interaction-model paths (AttributePathIB, EventPathIB, CommandPathIB,
// ClusterPathIB) and the data-version filter. An absent field means "any" to
// the server. Each path travels in TLV as a list whose members carry context
// tags; decoders skip members with other tags and take the first of
// duplicates.
//
// Thread-safety: plain values.
// Errors: Decode gives ErrMalformed wrapped with a detail naming the field
// ("im: malformed message: AttributePathIB.Endpoint"); the record then holds
// what was read before the failure and is not to be used.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::im {

// The error every decoding failure of the package wraps.
extern const platform::Error ErrMalformed;  // "im: malformed message"

struct AttributePath {
  std::optional<bool> EnableTagCompression{};  // tag 0
  std::optional<std::uint64_t> Node{};         // tag 1
  std::optional<std::uint16_t> Endpoint{};     // tag 2
  std::optional<std::uint32_t> Cluster{};      // tag 3
  std::optional<std::uint32_t> Attribute{};    // tag 4
  std::optional<std::uint16_t> ListIndex{};    // tag 5 as an unsigned integer
  bool ListAppend = false;                   // tag 5 as null; wins over ListIndex

  // Endpoint, cluster and attribute all present.
  [[nodiscard]] bool Concrete() const;
  // "0x1/0x6/0x0", "*" for an absent part, then "[append]" or "[%d]".
  [[nodiscard]] std::string String() const;
  // Writes the path under tag. The result is the encoder's own error (never,
  // for a path); Writer faults stay in the Writer.
  [[nodiscard]] platform::Result<void> Encode(tlv::Writer& w, tlv::Tag tag) const;
  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const AttributePath&, const AttributePath&) = default;
};

struct EventPath {
  std::optional<std::uint64_t> Node{};      // tag 0
  std::optional<std::uint16_t> Endpoint{};  // tag 1
  std::optional<std::uint32_t> Cluster{};   // tag 2
  std::optional<std::uint32_t> Event{};     // tag 3
  std::optional<bool> IsUrgent{};           // tag 4

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const EventPath&, const EventPath&) = default;
};

struct CommandPath {
  std::optional<std::uint16_t> Endpoint{};  // tag 0
  std::uint32_t Cluster = 0;              // tag 1, required
  std::uint32_t Command = 0;              // tag 2, required

  // "0x1/0x6/0x2", "*" for an absent endpoint.
  [[nodiscard]] std::string String() const;
  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const CommandPath&, const CommandPath&) = default;
};

struct ClusterPath {
  std::optional<std::uint64_t> Node{};      // tag 0
  std::optional<std::uint16_t> Endpoint{};  // tag 1
  std::optional<std::uint32_t> Cluster{};   // tag 2

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const ClusterPath&, const ClusterPath&) = default;
};

// DataVersionFilterIB: a structure of a ClusterPath (tag 0) and a version (tag 1).
struct DataVersionFilter {
  ClusterPath Path{};
  std::uint32_t DataVersion = 0;

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const DataVersionFilter&, const DataVersionFilter&) = default;
};

}  // namespace tandrel::im
