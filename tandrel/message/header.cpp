/*
 * Converts message and protocol headers to and from little-endian bytes. Writers make all their
 * checks before the first byte goes out, then derive the flag bits from the fields present.
 * Decoders walk the same layout with an offset, checking the remaining length before each optional
 * field, and return that offset so the caller knows where the next part starts.
 */
#include "tandrel/message/header.h"

#include "tandrel/message/errors.h"

namespace tandrel::message {
namespace {

// Message flags.
constexpr std::uint8_t kFlagSource = 0x04;
// Two bits select the destination kind; 0 means none, and the remaining value 3 is refused when
// decoding.
constexpr std::uint8_t kDsizMask = 0x03;
constexpr std::uint8_t kDsizNode = 0x01;
constexpr std::uint8_t kDsizGroup = 0x02;
// Security flags.
constexpr std::uint8_t kSecPrivacy = 0x80;
constexpr std::uint8_t kSecControl = 0x40;
constexpr std::uint8_t kSecExtensions = 0x20;
constexpr std::uint8_t kSecTypeMask = 0x03;
// Exchange flags.
constexpr std::uint8_t kExInitiator = 0x01;
// kExAck says the header carries an acknowledgement counter, while kExReliable asks the peer for
// one.
constexpr std::uint8_t kExAck = 0x02;
constexpr std::uint8_t kExReliable = 0x04;
constexpr std::uint8_t kExSecuredExt = 0x08;
constexpr std::uint8_t kExVendor = 0x10;

// The type of the argument sets the number of bytes written, so a uint16_t 0x1234 becomes 34 12.
// Changing a field's type would change the wire format.
template <typename T>
void PutLE(std::vector<std::uint8_t>& b, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Does no bounds check; the caller must have made sure that sizeof(T) bytes exist from at onwards.
template <typename T>
T GetLE(ByteView b, std::size_t at) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(b[at + i]) << (8 * i));
  return v;
}

platform::Error ReservedType(unsigned t) { return platform::Errorf("message: reserved session type {}", t); }

}  // namespace

std::uint8_t Header::SecurityFlags() const {
  // The mask keeps a held reserved type from spilling into the other flag bits. A group session
  // with privacy gives 0x81.
  std::uint8_t f = static_cast<std::uint8_t>(static_cast<std::uint8_t>(SessionType) & kSecTypeMask);
  if (Privacy) f |= kSecPrivacy;
  if (Control) f |= kSecControl;
  if (Extensions) f |= kSecExtensions;
  return f;
}

platform::Result<void> Header::AppendTo(std::vector<std::uint8_t>& buf) const {
  if (HasDestNode && HasDestGroup) return platform::Fail("message: both a destination node and a group");
  // The qualified name is needed because the member SessionType hides the enum of the same name
  // inside Header.
  if (HasDestGroup && SessionType != message::SessionType::kGroup) {
    return platform::Fail("message: group destination outside a group session");
  }
  if (static_cast<std::uint8_t>(SessionType) > 1) return platform::Fail(ReservedType(static_cast<unsigned>(SessionType)));
  if (Extensions && Extensions->size() > 0xFFFF) return platform::Fail("message: extensions too long");

  std::uint8_t flags = 0;
  if (HasSource) flags |= kFlagSource;
  if (HasDestNode) flags |= kDsizNode;
  if (HasDestGroup) flags |= kDsizGroup;
  buf.push_back(flags);
  PutLE(buf, SessionID);
  buf.push_back(SecurityFlags());
  PutLE(buf, MessageCounter);
  if (HasSource) PutLE(buf, Source);
  if (HasDestNode) PutLE(buf, DestNode);
  if (HasDestGroup) PutLE(buf, DestGroup);
  if (Extensions) {
    // The cast selects a two-byte length field; the check against 0xFFFF above ensures it loses
    // nothing.
    PutLE(buf, static_cast<std::uint16_t>(Extensions->size()));
    buf.insert(buf.end(), Extensions->begin(), Extensions->end());
  }
  return {};
}

platform::Result<std::pair<Header, std::size_t>> DecodeHeader(ByteView b) {
  if (b.size() < 8) return platform::Fail(ErrTruncated);
  const std::uint8_t flags = b[0];
  // A value above 0x0F means one of the top four bits is set, and those must be zero here.
  if (flags > 0x0F) return platform::Fail(ErrUnsupportedVersion);
  Header h;
  h.SessionID = GetLE<std::uint16_t>(b, 1);
  const std::uint8_t sec = b[3];
  const std::uint8_t type = sec & kSecTypeMask;
  h.SessionType = static_cast<SessionType>(type);
  h.Privacy = (sec & kSecPrivacy) != 0;
  h.Control = (sec & kSecControl) != 0;
  h.MessageCounter = GetLE<std::uint32_t>(b, 4);
  if (type > 1) return platform::Fail(ReservedType(type));
  std::size_t at = 8;
  if (flags & kFlagSource) {
    // 16 is the 8 fixed bytes plus the 8-byte source, which starts right after them.
    if (b.size() < 16) return platform::Fail(ErrTruncated);
    h.HasSource = true;
    h.Source = GetLE<std::uint64_t>(b, 8);
    at = 16;
  }
  switch (flags & kDsizMask) {
    case 0:
      break;
    case kDsizNode:
      // The subtraction cannot wrap, because at only moves past bytes already known to exist. The
      // same holds for the checks below.
      if (b.size() - at < 8) return platform::Fail(ErrTruncated);
      h.HasDestNode = true;
      h.DestNode = GetLE<std::uint64_t>(b, at);
      at += 8;
      break;
    case kDsizGroup:
      // Tested before the length, so a group destination on a unicast message gets this error even
      // when the bytes are cut short.
      if (h.SessionType != SessionType::kGroup) {
        return platform::Fail("message: group destination outside a group session");
      }
      if (b.size() - at < 2) return platform::Fail(ErrTruncated);
      h.HasDestGroup = true;
      h.DestGroup = GetLE<std::uint16_t>(b, at);
      at += 2;
      break;
    default:
      return platform::Fail("message: reserved destination size");
  }
  if (sec & kSecExtensions) {
    if (b.size() - at < 2) return platform::Fail(ErrTruncated);
    const std::size_t n = GetLE<std::uint16_t>(b, at);
    at += 2;
    if (b.size() - at < n) return platform::Fail(ErrTruncated);
    // A length of 0 still sets the optional, so an empty extension block is written again as
    // present.
    h.Extensions = b.subspan(at, n);
    at += n;
  }
  return std::pair{h, at};
}

platform::Result<void> ProtocolHeader::AppendTo(std::vector<std::uint8_t>& buf) const {
  // The only refusal in this method, placed before the first push_back so that a failure leaves
  // buf untouched.
  if (SecuredExtensions && SecuredExtensions->size() > 0xFFFF) {
    return platform::Fail("message: secured extensions too long");
  }
  std::uint8_t flags = 0;
  if (Initiator) flags |= kExInitiator;
  if (HasAck) flags |= kExAck;
  if (NeedsAck) flags |= kExReliable;
  if (SecuredExtensions) flags |= kExSecuredExt;
  if (VendorID != 0) flags |= kExVendor;
  buf.push_back(flags);
  buf.push_back(Opcode);
  PutLE(buf, ExchangeID);
  // The vendor ID goes before the protocol ID, and its flag is the only sign that these two bytes
  // are there.
  if (VendorID != 0) PutLE(buf, VendorID);
  PutLE(buf, ProtocolID);
  if (HasAck) PutLE(buf, AckCounter);
  if (SecuredExtensions) {
    PutLE(buf, static_cast<std::uint16_t>(SecuredExtensions->size()));
    buf.insert(buf.end(), SecuredExtensions->begin(), SecuredExtensions->end());
  }
  return {};
}

platform::Result<std::pair<ProtocolHeader, std::size_t>> DecodeProtocolHeader(ByteView b) {
  // The minimum is flags, opcode, two bytes of exchange ID and two of protocol ID.
  if (b.size() < 6) return platform::Fail(ErrTruncated);
  ProtocolHeader p;
  const std::uint8_t flags = b[0];
  p.Initiator = (flags & kExInitiator) != 0;
  p.NeedsAck = (flags & kExReliable) != 0;
  p.Opcode = b[1];
  p.ExchangeID = GetLE<std::uint16_t>(b, 2);
  std::size_t at = 4;
  if (flags & kExVendor) {
    // 8 bytes cover the vendor ID and also the protocol ID read after it. A vendor ID sent as 0 is
    // accepted, but writing the header again leaves it out, making it two bytes shorter.
    if (b.size() < 8) return platform::Fail(ErrTruncated);
    p.VendorID = GetLE<std::uint16_t>(b, at);
    at += 2;
  }
  p.ProtocolID = GetLE<std::uint16_t>(b, at);
  at += 2;
  if (flags & kExAck) {
    // With a vendor ID present at is 8 here, so the counter needs 12 bytes in all; without one,
    // 10.
    if (b.size() - at < 4) return platform::Fail(ErrTruncated);
    p.HasAck = true;
    p.AckCounter = GetLE<std::uint32_t>(b, at);
    at += 4;
  }
  if (flags & kExSecuredExt) {
    if (b.size() - at < 2) return platform::Fail(ErrTruncated);
    const std::size_t n = GetLE<std::uint16_t>(b, at);
    at += 2;
    if (b.size() - at < n) return platform::Fail(ErrTruncated);
    p.SecuredExtensions = b.subspan(at, n);
    at += n;
  }
  // Bytes from at onwards are left unread for the caller as payload.
  return std::pair{p, at};
}

}  // namespace tandrel::message
