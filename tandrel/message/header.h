#pragma once
// The Matter message header and protocol (exchange) header: the plain
// framing of every message on UDP. In a secured message the message header is
// the cipher's additional data and the protocol header travels encrypted.
// Both codecs are pure: bytes in, value and length out; value in, bytes
// appended.
//
// Thread-safety: pure functions over values.
// Lifetime: decoded Extensions and SecuredExtensions are views into the input
// bytes and stay valid only while the caller keeps those bytes unchanged;
// headers to be written borrow their extension bytes the same way.
// Errors: ErrTruncated and ErrUnsupportedVersion (errors.h) are fixed values;
// the others ("message: reserved session type 2", ...) carry only their text.
// A failed AppendTo leaves the caller's buffer exactly as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace tandrel::message {

// Values 2 and 3 are reserved; they can be held (to be refused) but never
// travel.
enum class SessionType : std::uint8_t { kUnicast = 0, kGroup = 1 };

using ByteView = std::span<const std::uint8_t>;

struct Header {
  std::uint16_t SessionID = 0;  // 0: unsecured
  message::SessionType SessionType = message::SessionType::kUnicast;
  bool Privacy = false;  // P flag
  bool Control = false;  // C flag
  std::uint32_t MessageCounter = 0;
  bool HasSource = false;
  std::uint64_t Source = 0;
  bool HasDestNode = false;
  std::uint64_t DestNode = 0;
  bool HasDestGroup = false;
  std::uint16_t DestGroup = 0;
  // Present-but-empty differs from absent: it sets MX with a zero length.
  std::optional<ByteView> Extensions;

  // The security-flags byte, which also opens the message nonce.
  [[nodiscard]] std::uint8_t SecurityFlags() const;

  [[nodiscard]] platform::Result<void> AppendTo(std::vector<std::uint8_t>& buf) const;
};

struct ProtocolHeader {
  bool Initiator = false;  // I flag
  bool NeedsAck = false;   // R flag
  std::uint8_t Opcode = 0;
  std::uint16_t ExchangeID = 0;
  std::uint16_t VendorID = 0;  // 0, the standard namespace, is never written
  std::uint16_t ProtocolID = 0;
  bool HasAck = false;
  std::uint32_t AckCounter = 0;
  std::optional<ByteView> SecuredExtensions;

  [[nodiscard]] platform::Result<void> AppendTo(std::vector<std::uint8_t>& buf) const;
};

// Reads a message header from the start of b; the second value is the number
// of bytes it took, extensions included.
[[nodiscard]] platform::Result<std::pair<Header, std::size_t>> DecodeHeader(ByteView b);

// Reads a protocol header from the start of b; the payload follows the
// returned length.
[[nodiscard]] platform::Result<std::pair<ProtocolHeader, std::size_t>> DecodeProtocolHeader(ByteView b);

}  // namespace tandrel::message
