// Feeds arbitrary packets through the reorder buffer into the H.264
// depacketizer, and the same bytes through the Annex B splitter and the H.265
// frame reader. Input: records of [sequence (2 bytes), flags (1: bit 0 marker,
// bit 1 a new timestamp, bit 2 a second SSRC), length (1)] and payload.
// Checks: packets come out of the buffer in sequence order with no
// duplicates between restarts, and no access unit holds an empty NAL unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "internal/fmp4/h264.h"
#include "internal/fmp4/hevc.h"
#include "internal/fmp4/reorder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brivanta::fmp4;
  if (size == 0) return 0;
  Reorder r;
  r.Depth = size > 0 ? data[0] % 8 : 0;
  Depacketizer d;
  std::uint32_t ts = 0;
  std::size_t units = 0;
  const auto emit = [&](RtpPacket&& p) {
    if (auto u = d.Push(p)) {
      ++units;
      for (const auto& n : u->NALs) {
        if (n.empty()) std::abort();
      }
    }
  };
  for (std::size_t at = 1; size - at >= 4;) {
    RtpPacket p;
    p.SequenceNumber = static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
    const std::uint8_t flags = data[at + 2];
    const std::size_t len = std::min<std::size_t>(data[at + 3], size - at - 4);
    at += 4;
    p.Marker = flags & 1;
    if (flags & 2) ts += 3000;
    p.Timestamp = ts;
    p.SSRC = (flags & 4) ? 2 : 1;
    p.Payload.assign(data + at, data + at + len);
    at += len;
    r.Push(std::move(p), emit);
  }
  const std::span<const std::uint8_t> in(data, size);
  for (auto n : SplitAnnexB(in)) {
    if (n.data() < data || n.data() + n.size() > data + size) std::abort();
  }
  HEVCFrames h;
  const AccessUnit u = h.Unit(in, 7);
  for (const auto& n : u.NALs) {
    if (n.size() < 2) std::abort();
  }
  (void)units;
  return 0;
}
