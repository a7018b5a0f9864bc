#pragma once
// AccessUnit: one video picture as its NAL units, with its 90 kHz time and
// whether it is a key picture. The depacketizer and the H.265 frame reader
// make them; the fragment writer takes them.
//
// Thread-safety: a plain value.
// Lifetime: each NAL unit is owned by the unit.
#include <cstdint>
#include <vector>

namespace brivanta::fmp4 {

struct AccessUnit {
  std::uint32_t Time = 0;  // 90 kHz presentation time
  // The NAL units in arrival order, each with its header, without start code
  // or length prefix.
  std::vector<std::vector<std::uint8_t>> NALs;
  bool Key = false;  // an H.264 IDR slice or an H.265 IRAP picture
};

}  // namespace brivanta::fmp4
