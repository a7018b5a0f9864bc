#pragma once
// RTP packets and the RTCP packets a live view sends and reads (RFC 3550,
// RFC 4585, RFC 5104): sender and receiver reports with their reception
// blocks, picture loss indications, full intra requests and generic NACKs.
// Other RTCP packets parse as Other and are carried along unread. RTP header
// extensions are written and found in the one-byte form (RFC 8285).
//
//   auto p = parseRTP(datagram);             // header fields and payload
//   auto pkts = parseRTCP(datagram);         // every packet of a compound
//   auto bytes = marshal(SenderReport{...});
//
// Thread-safety: plain values; the functions keep no state.
// Errors: "rtp: ..." / "rtcp: ..." for anything cut short or malformed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "platform/rtp/packet.h"
#include "platform/error.h"

namespace platform::rtp {

// The header of the RTP packet in b and where its payload lies (CSRC list,
// extension and padding skipped), for callers that copy the payload only
// when they keep it.
struct RTPView {
  RtpPacket Header;  // Payload left empty
  std::span<const std::uint8_t> Payload;
  std::uint16_t ExtensionProfile = 0;       // 0xBEDE for one-byte elements
  std::span<const std::uint8_t> Extension;  // the extension's words, without its header
};

// One element of a one-byte header extension: ID 1 to 14, 1 to 16 bytes.
struct ExtensionElement {
  std::uint8_t ID = 0;
  std::span<const std::uint8_t> Data;
};

[[nodiscard]] platform::Result<RTPView> viewRTP(std::span<const std::uint8_t> b);
[[nodiscard]] platform::Result<RtpPacket> parseRTP(std::span<const std::uint8_t> b);
// Version 2 with no padding, extension or CSRC list, into out (cleared first).
void marshalRTP(const RtpPacket& header, std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
[[nodiscard]] std::vector<std::uint8_t> marshal(const RtpPacket& p);
// As above with a one-byte header extension of these elements (none: no
// extension). Requires: every ID in 1..14 and every Data 1..16 bytes long.
void marshalRTP(const RtpPacket& header, std::span<const ExtensionElement> ext,
                std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
// The data of the one-byte extension element with this ID, or none.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> findExtension(const RTPView& v, std::uint8_t id);

// Whether a datagram is RTCP rather than RTP (RFC 5761): at least 2 bytes
// and a second byte of 192 to 223.
[[nodiscard]] bool isRTCP(std::span<const std::uint8_t> b);

struct ReceptionReport {
  std::uint32_t SSRC = 0;
  std::uint8_t FractionLost = 0;
  std::uint32_t TotalLost = 0;  // 24 bits
  std::uint32_t LastSeq = 0;    // extended highest sequence number
  std::uint32_t Jitter = 0;
  std::uint32_t LastSR = 0;
  std::uint32_t DelaySR = 0;
  friend bool operator==(const ReceptionReport&, const ReceptionReport&) = default;
};

struct SenderReport {
  std::uint32_t SSRC = 0;
  std::uint64_t NTPTime = 0;
  std::uint32_t RTPTime = 0;
  std::uint32_t Packets = 0;
  std::uint32_t Octets = 0;
  std::vector<ReceptionReport> Reports;
  friend bool operator==(const SenderReport&, const SenderReport&) = default;
};

struct ReceiverReport {
  std::uint32_t SSRC = 0;
  std::vector<ReceptionReport> Reports;
  friend bool operator==(const ReceiverReport&, const ReceiverReport&) = default;
};

struct PictureLoss {  // payload-specific feedback, format 1
  std::uint32_t Sender = 0;
  std::uint32_t Media = 0;
  friend bool operator==(const PictureLoss&, const PictureLoss&) = default;
};

struct FullIntra {  // payload-specific feedback, format 4
  std::uint32_t Sender = 0;
  std::uint32_t Media = 0;
  friend bool operator==(const FullIntra&, const FullIntra&) = default;
};

// One FCI entry of a generic NACK: the lost packet PacketID, and in
// LostPackets bit i set when PacketID + i + 1 is lost too.
struct NackPair {
  std::uint16_t PacketID = 0;
  std::uint16_t LostPackets = 0;
  friend bool operator==(const NackPair&, const NackPair&) = default;
};

struct Nack {  // transport-layer feedback, format 1
  std::uint32_t Sender = 0;
  std::uint32_t Media = 0;
  std::vector<NackPair> Pairs;  // at least one
  friend bool operator==(const Nack&, const Nack&) = default;
};

// The sequence numbers a NACK names, in the order of its entries.
[[nodiscard]] std::vector<std::uint16_t> nackedSequences(const Nack& n);

struct OtherRTCP {
  std::uint8_t Type = 0;
  std::uint8_t Count = 0;
  friend bool operator==(const OtherRTCP&, const OtherRTCP&) = default;
};

using RTCPPacket = std::variant<SenderReport, ReceiverReport, PictureLoss, FullIntra, Nack, OtherRTCP>;

// Every packet of a compound in order; one malformed packet fails the whole.
[[nodiscard]] platform::Result<std::vector<RTCPPacket>> parseRTCP(std::span<const std::uint8_t> b);
[[nodiscard]] std::vector<std::uint8_t> marshal(const SenderReport& sr);
[[nodiscard]] std::vector<std::uint8_t> marshal(const ReceiverReport& rr);
[[nodiscard]] std::vector<std::uint8_t> marshal(const PictureLoss& pli);
[[nodiscard]] std::vector<std::uint8_t> marshal(const Nack& nack);

}  // namespace platform::rtp
