#include "internal/fmp4/hevc.h"

namespace brivanta::fmp4 {

namespace {
// The offset of the next 00 00 01 at or after from, or b.size().
std::size_t startCode(ByteView b, std::size_t from) {
  for (std::size_t i = from; i + 3 <= b.size(); ++i) {
    if (b[i + 2] > 1) {
      i += 2;  // none of the three bytes ending here can start a code
      continue;
    }
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
  }
  return b.size();
}
}  // namespace

std::vector<ByteView> SplitAnnexB(ByteView b) {
  std::vector<ByteView> out;
  std::size_t sc = startCode(b, 0);
  while (sc < b.size()) {
    const std::size_t begin = sc + 3;
    const std::size_t nextSc = startCode(b, begin);
    if (nextSc >= b.size()) {
      out.push_back(b.subspan(begin));
      break;
    }
    std::size_t end = nextSc;
    while (end > begin && b[end - 1] == 0) --end;
    out.push_back(b.subspan(begin, end - begin));
    sc = nextSc;
  }
  return out;
}

AccessUnit HEVCFrames::Unit(ByteView frame, std::uint32_t time) {
  AccessUnit u;
  u.Time = time;
  for (ByteView nal : SplitAnnexB(frame)) {
    if (nal.size() < 2) continue;
    const unsigned type = HEVCType(nal);
    switch (type) {
      case 32:
        VPS.assign(nal.begin(), nal.end());
        continue;
      case 33:
        SPS.assign(nal.begin(), nal.end());
        continue;
      case 34:
        PPS.assign(nal.begin(), nal.end());
        continue;
      case 35:
        continue;
      default:
        break;
    }
    if (internal::hevcKey(type)) u.Key = true;
    u.NALs.emplace_back(nal.begin(), nal.end());
  }
  return u;
}

}  // namespace brivanta::fmp4
