#pragma once
// The PASE messages of the Matter secure channel, their TLV encodings and
// their strict decoders; the secure-channel status report; and Reply, the
// answer of one handshake step. Every PASE message is one anonymous TLV
// structure with context-tagged members in ascending order.
//
// Thread-safety: plain values and pure functions.
// Lifetime: decoded records own copies of their bytes.
// Errors: texts begin "pase: "; ErrMalformed (errors.h) for a wrong shape,
// "pase: %w" around a TLV reader error, and the field errors of the strict
// decoder ("pase: field 2 is not an unsigned integer up to 65535", ...). A
// failed Unmarshal leaves the record unspecified: discard it.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/error.h"
#include "tandrel/pase/params.h"
#include "tandrel/tlv/types.h"

namespace tandrel::pase {

// Secure-channel opcodes of PASE (CASE uses 0x30 to 0x33 and StatusReport).
inline constexpr std::uint8_t kOpPBKDFParamRequest = 0x20;
inline constexpr std::uint8_t kOpPBKDFParamResponse = 0x21;
inline constexpr std::uint8_t kOpPake1 = 0x22;
inline constexpr std::uint8_t kOpPake2 = 0x23;
inline constexpr std::uint8_t kOpPake3 = 0x24;
inline constexpr std::uint8_t kOpStatusReport = 0x40;

using Random32 = std::array<std::uint8_t, 32>;
using Share65 = std::array<std::uint8_t, 65>;
using Mac32 = std::array<std::uint8_t, 32>;

struct PBKDFParamRequest {
  Random32 InitiatorRandom{};
  std::uint16_t InitiatorSessionID = 0;
  std::uint16_t PasscodeID = 0;
  bool HasPBKDFParameters = false;
  std::optional<SessionParams> Params;

  [[nodiscard]] platform::Result<tlv::Bytes> Marshal() const;
  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

struct PBKDFParamResponse {
  Random32 InitiatorRandom{};
  Random32 ResponderRandom{};
  std::uint16_t ResponderSessionID = 0;
  std::uint32_t Iterations = 0;
  // The PBKDF parameters travel exactly when a salt is set (an empty salt
  // still counts as set).
  std::optional<std::vector<std::uint8_t>> Salt;
  std::optional<SessionParams> Params;

  [[nodiscard]] platform::Result<tlv::Bytes> Marshal() const;
  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

// Pake1 to Pake3 are written by the handshake with marshalOctets.
struct Pake1 {
  Share65 PA{};
  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

struct Pake2 {
  Share65 PB{};
  Mac32 CB{};
  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

struct Pake3 {
  Mac32 CA{};
  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
};

// One anonymous structure holding the i-th string as an octet string with
// context tag i + 1.
[[nodiscard]] platform::Result<tlv::Bytes> marshalOctets(std::initializer_list<tlv::ByteView> strings);

// The secure-channel status report (not TLV): general code, protocol ID and
// protocol code little-endian, then optional protocol data.
struct StatusReport {
  std::uint16_t GeneralCode = 0;  // 0 success, 1 failure
  std::uint32_t ProtocolID = 0;   // 0 for the secure channel
  std::uint16_t ProtocolCode = 0;
  std::vector<std::uint8_t> Data;

  [[nodiscard]] tlv::Bytes Marshal() const;
  [[nodiscard]] platform::Result<void> Unmarshal(tlv::ByteView payload);
  // All three codes are 0; Data is not looked at.
  [[nodiscard]] bool Success() const;
  // "pase: status general=1 protocol=0x0 code=0x0002".
  [[nodiscard]] platform::Error Error() const;
};

// The answer of one handshake step: Opcode 0 means nothing is to be sent.
struct Reply {
  std::uint8_t Opcode = 0;
  tlv::Bytes Payload;
};

// The status reports PASE sends.
[[nodiscard]] Reply SuccessReport();
[[nodiscard]] Reply FailureReport();  // invalid parameter (1, 0, 2)

}  // namespace tandrel::pase
