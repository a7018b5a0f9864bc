#pragma once
// A camera's live stream made of an H.264 byte stream (as ffmpeg writes it,
// each access unit beginning with a delimiter): the information packet of a
// 320×240, 15 fps stream, then one frame packet per access unit, 1/15 s
// apart, key frames marked. Tests and the test cameras only.
#include <cstdint>
#include <vector>

#include "internal/media/annexb.h"
#include "internal/reolink/testing/media_packets.h"

namespace brivanta::drivers::reolink::testing {

inline std::vector<std::vector<std::uint8_t>> H264Stream(const std::vector<std::uint8_t>& es) {
  std::vector<std::vector<media::ByteView>> units;
  for (media::ByteView n : media::SplitAnnexB(es)) {
    if (n.empty()) continue;
    if ((n[0] & 0x1F) == 9 || units.empty()) units.emplace_back();
    units.back().push_back(n);
  }
  std::vector<std::vector<std::uint8_t>> out = {::brivanta::reolink::testing::InfoPacket(320, 240, 15)};
  for (std::size_t i = 0; i < units.size(); ++i) {
    bool key = false;
    for (media::ByteView n : units[i]) key = key || (n[0] & 0x1F) == 5;
    out.push_back(::brivanta::reolink::testing::FramePacket('0', "H264", media::JoinAnnexB(units[i]), 0, key,
                                                            static_cast<std::uint32_t>(i * 66666)));
  }
  return out;
}

}  // namespace brivanta::drivers::reolink::testing
