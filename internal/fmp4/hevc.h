#pragma once
// Whole H.265 frames in Annex B form turned into access units, and the Annex B
// splitter both H.264 and H.265 callers use.
//
// Thread-safety: HEVCFrames has no lock; one task at a time. SplitAnnexB and
// HEVCType are pure.
#include <cstdint>
#include <vector>

#include "internal/fmp4/access_unit.h"
#include "internal/fmp4/box.h"

namespace brivanta::fmp4 {

// The NAL units of Annex B bytes: each runs from after a 00 00 01 start code
// to the next one, less the zero bytes that end it (so a four-byte start code
// is taken whole); the last runs to the end unchanged. Bytes before the first
// start code are ignored; two start codes in a row give an empty unit.
// Lifetime: the units are views into b and valid only while b is.
[[nodiscard]] std::vector<ByteView> SplitAnnexB(ByteView b);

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
