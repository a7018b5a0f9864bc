#pragma once
// The interaction-model information blocks that messages carry in their
// lists: attribute data and statuses, event data, filters and statuses,
// command data and statuses, and the reports and invoke responses that wrap
// them. Each travels as a TLV structure with context-tagged members.
//
// In AttributeReport, EventReport and InvokeResponse exactly one of the two
// members is present in a decoded block; encoders do not check it.
//
// Thread-safety: plain values.
// Errors: Decode gives ErrMalformed wrapped with a detail naming the block
// and field ("im: malformed message: AttributeDataIB.Data missing"). Encode
// gives the encoder's own error, "im: value: ..." for a Value that does not
// hold exactly one element; Writer faults stay in the Writer.
#include <cstdint>
#include <optional>

#include "platform/error.h"
#include "tandrel/im/path.h"
#include "tandrel/im/status.h"
#include "tandrel/im/value.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::im {

struct StatusIB {
  im::Status Status = im::Status::kSuccess;  // tag 0
  std::optional<std::uint8_t> ClusterStatus{};  // tag 1

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const StatusIB&, const StatusIB&) = default;
};

struct AttributeData {
  std::optional<std::uint32_t> DataVersion{};  // tag 0
  AttributePath Path{};                        // tag 1
  Value Data{};                                // tag 2, required

  [[nodiscard]] platform::Result<void> Encode(tlv::Writer& w, tlv::Tag tag) const;
  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const AttributeData&, const AttributeData&) = default;
};

struct AttributeStatus {
  AttributePath Path{};  // tag 0
  StatusIB Status{};     // tag 1

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const AttributeStatus&, const AttributeStatus&) = default;
};

struct AttributeReport {
  std::optional<AttributeStatus> Status{};  // tag 0
  std::optional<AttributeData> Data{};      // tag 1

  [[nodiscard]] platform::Result<void> Encode(tlv::Writer& w, tlv::Tag tag) const;
  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const AttributeReport&, const AttributeReport&) = default;
};

struct EventFilter {
  std::optional<std::uint64_t> Node{};  // tag 0
  std::uint64_t EventMin = 0;         // tag 1, required

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const EventFilter&, const EventFilter&) = default;
};

struct EventData {
  EventPath Path{};                                // tag 0
  std::uint64_t EventNumber = 0;                 // tag 1
  std::uint8_t Priority = 0;                     // tag 2
  std::optional<std::uint64_t> EpochTimestamp{};   // tag 3
  std::optional<std::uint64_t> SystemTimestamp{};  // tag 4
  std::optional<std::uint64_t> DeltaEpoch{};       // tag 5
  std::optional<std::uint64_t> DeltaSystem{};      // tag 6
  Value Data{};                                    // tag 7, required

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const EventData&, const EventData&) = default;
};

struct EventStatus {
  EventPath Path{};   // tag 0
  StatusIB Status{};  // tag 1

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const EventStatus&, const EventStatus&) = default;
};

struct EventReport {
  std::optional<EventStatus> Status{};  // tag 0
  std::optional<EventData> Data{};      // tag 1

  [[nodiscard]] platform::Result<void> Encode(tlv::Writer& w, tlv::Tag tag) const;
  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const EventReport&, const EventReport&) = default;
};

struct CommandData {
  CommandPath Path{};                  // tag 0
  Value Fields{};                      // tag 1, a structure; empty when absent
  std::optional<std::uint16_t> Ref{};  // tag 2

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const CommandData&, const CommandData&) = default;
};

struct CommandStatus {
  CommandPath Path{};                  // tag 0
  StatusIB Status{};                   // tag 1
  std::optional<std::uint16_t> Ref{};  // tag 2

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const CommandStatus&, const CommandStatus&) = default;
};

struct InvokeResponse {
  std::optional<CommandData> Command{};   // tag 0
  std::optional<CommandStatus> Status{};  // tag 1

  [[nodiscard]] platform::Result<void> Decode(const tlv::Node& n);
  friend bool operator==(const InvokeResponse&, const InvokeResponse&) = default;
};

}  // namespace tandrel::im
