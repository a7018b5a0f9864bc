#pragma once
// RtpPacket: the fields of one RTP packet (RFC 3550) that senders fill and
// the depacketizer and the reorder buffer read, with its payload.
//
// Thread-safety: a plain value.
// Lifetime: the packet owns its payload.
#include <cstdint>
#include <vector>

namespace platform::rtp {

struct RtpPacket {
  bool Marker = false;
  std::uint8_t PayloadType = 0;
  std::uint16_t SequenceNumber = 0;
  std::uint32_t Timestamp = 0;
  std::uint32_t SSRC = 0;
  std::vector<std::uint8_t> Payload;
};

}  // namespace platform::rtp
