#pragma once
// Whole H.265 frames in Annex B form turned into access units. SplitAnnexB is
// the one splitter of package media, named here for this package's callers.
//
// Thread-safety: HEVCFrames has no lock; one task at a time. HEVCType is pure.
#include <cstdint>
#include <vector>

#include "internal/fmp4/access_unit.h"
#include "internal/fmp4/box.h"
#include "internal/media/annexb.h"

namespace brivanta::fmp4 {

using media::SplitAnnexB;

// The H.265 NAL unit type. Requires: a non-empty unit.
[[nodiscard]] inline unsigned HEVCType(ByteView nal) { return (nal[0] >> 1) & 0x3F; }

class HEVCFrames {
 public:
  // The latest parameter sets seen, private copies.
  std::vector<std::uint8_t> VPS, SPS, PPS;

  // The access unit of one frame at a 90 kHz time: parameter sets are kept
  // aside (not in the unit), delimiters dropped, every other unit of at least
  // two bytes copied in; an IRAP unit (types 16 to 23) makes it a key unit.
  // A frame of parameter sets only gives a unit with no NAL units.
  [[nodiscard]] AccessUnit Unit(ByteView frame, std::uint32_t time);
};

namespace internal {
[[nodiscard]] inline bool hevcKey(unsigned type) { return type >= 16 && type <= 23; }
}  // namespace internal

}  // namespace brivanta::fmp4
