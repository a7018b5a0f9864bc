#pragma once
// The interaction-model messages (protocol 0x0001): a decoder (Unmarshal) for
// each message the node receives and an encoder (Marshal) for each it sends;
// the status response has both. Every message is one anonymous TLV structure
// with context-tagged members, plus the interaction-model revision at tag 0xff.
//
// Lists keep the difference between absent (nullopt) and empty.
// Revision: a decoder stores the revision it found (0 when none); an encoder
// writes Revision, or 12 when it is 0.
//
// Thread-safety: plain values.
// Errors: Unmarshal gives ErrMalformed wrapped with a detail: the TLV
// decoder's text for a payload that is not one anonymous structure, the
// member's display name ("IsFabricFiltered missing"), or the first failing
// list member's own error. Marshal gives "im: value: ..." for a Value that
// does not hold one element, or the Writer's fault; never bytes and an error.
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "tandrel/im/blocks.h"
#include "tandrel/im/path.h"
#include "tandrel/im/status.h"
#include "tandrel/tlv/types.h"

namespace tandrel::im {

// Opcodes of the interaction-model protocol.
enum class Opcode : std::uint8_t {
  kStatusResponse = 0x01,
  kReadRequest = 0x02,
  kSubscribeRequest = 0x03,
  kSubscribeResponse = 0x04,
  kReportData = 0x05,
  kWriteRequest = 0x06,
  kWriteResponse = 0x07,
  kInvokeRequest = 0x08,
  kInvokeResponse = 0x09,
  kTimedRequest = 0x0a,
};

// The revision every message the node sends carries unless told otherwise.
inline constexpr std::uint8_t kRevision = 12;

struct StatusResponse {
  im::Status Status = im::Status::kSuccess;  // tag 0
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
  [[nodiscard]] platform::Result<tlv::Bytes> Marshal() const;
};

struct ReadRequest {
  std::optional<std::vector<AttributePath>> AttributeRequests{};       // tag 0
  std::optional<std::vector<EventPath>> EventRequests{};               // tag 1
  std::optional<std::vector<EventFilter>> EventFilters{};              // tag 2
  bool FabricFiltered = false;                                       // tag 3, required
  std::optional<std::vector<DataVersionFilter>> DataVersionFilters{};  // tag 4
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

struct SubscribeRequest {
  bool KeepSubscriptions = false;                                    // tag 0, required
  std::uint16_t MinIntervalFloor = 0;                                // tag 1, required, seconds
  std::uint16_t MaxIntervalCeiling = 0;                              // tag 2, required, seconds
  std::optional<std::vector<AttributePath>> AttributeRequests{};       // tag 3
  std::optional<std::vector<EventPath>> EventRequests{};               // tag 4
  std::optional<std::vector<EventFilter>> EventFilters{};              // tag 5
  bool FabricFiltered = false;                                       // tag 7, required
  std::optional<std::vector<DataVersionFilter>> DataVersionFilters{};  // tag 8
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

struct SubscribeResponse {
  std::uint32_t SubscriptionID = 0;  // tag 0
  std::uint16_t MaxInterval = 0;     // tag 2, seconds
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<tlv::Bytes> Marshal() const;
};

struct ReportData {
  std::optional<std::uint32_t> SubscriptionID{};                   // tag 0
  std::optional<std::vector<AttributeReport>> AttributeReports{};  // tag 1
  std::optional<std::vector<EventReport>> EventReports{};          // tag 2
  bool MoreChunkedMessages = false;                              // tag 3, written only when set
  bool SuppressResponse = false;                                 // tag 4, written only when set
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<tlv::Bytes> Marshal() const;
};

struct WriteRequest {
  bool SuppressResponse = false;                           // tag 0, optional
  bool TimedRequest = false;                               // tag 1, required
  std::optional<std::vector<AttributeData>> WriteRequests{};  // tag 2, required
  bool MoreChunkedMessages = false;                        // tag 3, optional
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

struct WriteResponse {
  std::optional<std::vector<AttributeStatus>> WriteResponses{};  // tag 0, always written
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<tlv::Bytes> Marshal() const;
};

struct InvokeRequest {
  bool SuppressResponse = false;                          // tag 0, required
  bool TimedRequest = false;                              // tag 1, required
  std::optional<std::vector<CommandData>> InvokeRequests{};  // tag 2, required
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

struct InvokeResponseMessage {
  bool SuppressResponse = false;                              // tag 0, always written
  std::optional<std::vector<InvokeResponse>> InvokeResponses{};  // tag 1, always written
  bool MoreChunkedMessages = false;                           // tag 2, written only when set
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<tlv::Bytes> Marshal() const;
};

struct TimedRequest {
  std::uint16_t TimeoutMs = 0;  // tag 0, required
  std::uint8_t Revision = 0;

  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

}  // namespace tandrel::im
