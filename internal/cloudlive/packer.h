#pragma once
// H.264 access units as RTP packets for the camera engine (RFC 6184,
// non-interleaved mode), shared by the live views of the cameras whose
// streams come as whole access units (Reolink's own protocol, the cloud
// cameras' FLV).
//
// Thread-safety: packets serialises itself; randSSRC keeps no state.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "internal/hapcam/source.h"

namespace brivanta::cloudlive {

// Four bytes of the secure random source as a big-endian number.
[[nodiscard]] std::uint32_t randSSRC();

// A NAL unit that fits goes alone, a larger one as fragmentation units
// (FU-A); access unit delimiters and filler are left out. Packets are at
// most kMTU bytes with their header, carry payload type 96, consecutive
// sequence numbers from a random start below 32767, the given SSRC and time,
// and the marker on the last packet of each unit.
class H264Packer {
 public:
  static constexpr std::size_t kMTU = 1200;
  static constexpr std::uint8_t kPayloadType = 96;

  explicit H264Packer(std::uint32_t ssrc);
  // The packets of one Annex B access unit at a 90 kHz time.
  [[nodiscard]] std::vector<hapcam::RtpPacket> packets(std::span<const std::uint8_t> unit, std::uint32_t time);

 private:
  std::mutex mu_;
  const std::uint32_t ssrc_;
  std::uint16_t seq_;  // guarded by mu_
};

}  // namespace brivanta::cloudlive
