#pragma once
// RtpPacket: the fields of one RTP packet (RFC 3550) that the depacketizer
// and the reorder buffer read, with its payload.
//
// Thread-safety: a plain value.
// Lifetime: the packet owns its payload.
#include <cstdint>
#include <vector>

namespace brivanta::fmp4 {

struct RtpPacket {
  bool Marker = false;
  std::uint8_t PayloadType = 0;
  std::uint16_t SequenceNumber = 0;
  std::uint32_t Timestamp = 0;
  std::uint32_t SSRC = 0;
  std::vector<std::uint8_t> Payload;
};

}  // namespace brivanta::fmp4
