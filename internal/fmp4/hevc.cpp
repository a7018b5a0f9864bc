/*
 * Splits one Annex B frame into an access unit, sorting NAL units by type and refreshing the
 * stored parameter sets on the way.
 */
#include "internal/fmp4/hevc.h"

namespace brivanta::fmp4 {

AccessUnit HEVCFrames::Unit(ByteView frame, std::uint32_t time) {
  AccessUnit u;
  u.Time = time;
  for (ByteView nal : SplitAnnexB(frame)) {
    // An empty unit would make HEVCType read past its end.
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
