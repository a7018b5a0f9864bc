#pragma once
// hevcPacker turns the H.265 access units of one live view into RTP packets
// (RFC 7798): a NAL unit that fits goes alone, a larger one is cut into
// fragmentation units, and the parameter sets (VPS, SPS, PPS) are held back
// and sent, one aggregation packet where they fit, ahead of the next other
// NAL unit. Delimiters and filler data are dropped.
//
//   hevcPacker pk;
//   for (auto& p : pk.packets(annexB, time90k)) send(p);
//
// Packets are at most kMTU bytes with their 12-byte header, carry
// consecutive sequence numbers and the given time, and the last one of an
// access unit has the marker bit. The SSRC (always odd) and the first
// sequence number are drawn from the secure random source on first use and
// kept for the packer's life.
//
// Thread-safety: packets may be called from any task; the packer serialises
// itself.
// Errors: none reach the caller; when the random source fails, packets gives
// nothing (and tries again at the next call).
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "internal/hapcam/rtp.h"

namespace brivanta::hapcam {

class hevcPacker {
 public:
  static constexpr std::uint8_t kPayloadType = 99;
  static constexpr std::size_t kMTU = 1200;

  // The packets of one access unit in Annex B form at a 90 kHz time.
  [[nodiscard]] std::vector<RtpPacket> packets(std::span<const std::uint8_t> unit, std::uint32_t time);

 private:
  struct payloader {
    std::uint32_t ssrc = 0;
    std::uint16_t seq = 0;
    // The parameter sets held back, the latest per type and identifier, in
    // the order they first came.
    std::vector<std::pair<std::pair<unsigned, unsigned>, std::vector<std::uint8_t>>> held;
  };

  void hold(std::span<const std::uint8_t> nal, unsigned type);
  void flushHeld(std::vector<std::vector<std::uint8_t>>& out);

  std::mutex mu_;
  std::optional<payloader> p_;  // guarded by mu_; none until the first unit
};

}  // namespace brivanta::hapcam
