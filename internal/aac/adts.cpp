#include "internal/aac/adts.h"

#include "internal/aac/errors.h"
#include "internal/media/adts.h"

namespace brivanta::aac::detail {

platform::Result<ADTSHeader> ParseADTS(std::span<const std::uint8_t> in) {
  auto h = media::ParseADTSHeader(in);
  if (!h) return platform::Fail(platform::Is(h.error(), media::ErrADTSShort) ? ErrCutShort : ErrNoSync);
  if (h->Config.Object != 2 || h->Config.Channels != 1) return platform::Fail(ErrNotMono);
  // 7350 Hz has no scalefactor band tables; 13 to 15 are reserved.
  if (h->Config.RateIdx > 11) return platform::Fail(ErrMalformed);
  if (auto r = media::CheckADTSLength(*h, in.size()); !r) {
    return platform::Fail(platform::Is(r.error(), media::ErrADTSCut) ? ErrCutShort : ErrMalformed);
  }
  return ADTSHeader{.sfi = h->Config.RateIdx,
                    .headerLen = h->HeaderLen(),
                    .frameLen = h->FrameLen,
                    .blocks = h->Blocks,
                    .crc = h->CRC};
}

}  // namespace brivanta::aac::detail
