#pragma once
// SessionParams: the session parameters one side of PASE or CASE announces
// (retransmission intervals, active threshold, revisions, paths per invoke),
// and their TLV form: one structure with context tags 1 to 7, each field
// written only when not 0. A 0 means "not given": the receiver uses its own
// value.
//
// Thread-safety: plain values and pure functions.
// Errors: ParseSessionParams gives ErrMalformed for anything but a structure
// of well-typed, in-range members.
#include <cstdint>

#include "platform/error.h"
#include "tandrel/tlv/node.h"
#include "tandrel/tlv/writer.h"

namespace tandrel::pase {

struct SessionParams {
  std::uint32_t IdleInterval = 0;    // ms, towards an idle peer
  std::uint32_t ActiveInterval = 0;  // ms, towards an active peer
  std::uint16_t ActiveThreshold = 0;  // ms after its last message a peer counts as active
  std::uint16_t DataModelRevision = 0;
  std::uint16_t InteractionModelRevision = 0;
  std::uint32_t SpecificationVersion = 0;
  std::uint16_t MaxPathsPerInvoke = 0;

  // One structure under tag; a record of zeros is an empty structure.
  void Write(tlv::Writer& w, tlv::Tag tag) const;

  friend bool operator==(const SessionParams&, const SessionParams&) = default;
};

// The node's starting parameters, used by a Responder or Initiator whose
// Params is unset.
inline constexpr SessionParams DefaultParams{500, 300, 4000, 22, 12, 0x01070000, 1};

// Reads a parameters structure decoded by the TLV tree decoder (CASE uses it).
// Absent fields stay 0; unknown tags are ignored.
[[nodiscard]] platform::Result<SessionParams> ParseSessionParams(const tlv::Node& n);

// The largest value each field accepts, by tag 1 to 7.
inline constexpr std::uint64_t kParamMax[8] = {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFF};

// Sets the field of tag 1..7 from a value already checked against kParamMax.
void SetParam(SessionParams& p, std::uint8_t tag, std::uint64_t v);

}  // namespace tandrel::pase
