#pragma once
// Depacketizer turns ordered H.264 RTP packets (RFC 6184, non-interleaved
// mode: single NAL unit packets, STAP-A and FU-A) into access units, and
// remembers the latest SPS and PPS for the recording's muxer.
//
// A unit ends on a packet with the marker bit, or, for a camera that never
// sets it, when a packet with a newer timestamp arrives. Damage is dropped at
// the smallest grain: a lost FU-A fragment loses that NAL unit only. An access
// unit and a fragmented NAL unit are each capped at 16 MiB; what passes the
// cap is dropped.
//
// Thread-safety: none; one task at a time (the owner's lock).
// Lifetime: every NAL unit handed out, and SPS and PPS, are private copies.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "internal/fmp4/access_unit.h"
#include "internal/fmp4/rtp.h"

namespace brivanta::fmp4 {

class Depacketizer {
 public:
  std::vector<std::uint8_t> SPS;  // the latest SPS NAL unit seen
  std::vector<std::uint8_t> PPS;  // the latest PPS NAL unit seen

  // The access unit this packet completed, if any (at most one per call).
  [[nodiscard]] std::optional<AccessUnit> Push(const RtpPacket& p);

 private:
  void nal(const std::uint8_t* b, std::size_t n);
  [[nodiscard]] AccessUnit flush();
  void dropFragment();

  AccessUnit cur_;
  bool started_ = false;
  std::vector<std::uint8_t> fu_;  // FU-A reassembly; first byte is the rebuilt header
  bool fuOK_ = false;
  std::size_t size_ = 0;  // NAL bytes in cur_
  std::uint16_t seq_ = 0;
  bool seqOK_ = false;
};

}  // namespace brivanta::fmp4
