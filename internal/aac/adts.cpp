#include "internal/aac/adts.h"

#include "internal/aac/errors.h"

namespace brivanta::aac::detail {

platform::Result<ADTSHeader> ParseADTS(std::span<const std::uint8_t> in) {
  if (in.size() < 7) return platform::Fail(ErrCutShort);
  // Sync word 0xFFF and layer 0; the MPEG version bit may be either.
  if (in[0] != 0xFF || (in[1] & 0xF6) != 0xF0) return platform::Fail(ErrNoSync);
  ADTSHeader h;
  h.crc = (in[1] & 1) == 0;
  const int profile = in[2] >> 6;
  h.sfi = (in[2] >> 2) & 15;
  const int channels = ((in[2] & 1) << 2) | (in[3] >> 6);
  h.frameLen = (std::size_t{in[3] & 3u} << 11) | (std::size_t{in[4]} << 3) | (in[5] >> 5);
  h.blocks = (in[6] & 3) + 1;
  h.headerLen = h.crc ? 9 + 2 * static_cast<std::size_t>(h.blocks - 1) : 7;
  if (profile != 1 || channels != 1) return platform::Fail(ErrNotMono);
  // 7350 Hz has no scalefactor band tables; 13 to 15 are reserved.
  if (h.sfi > 11) return platform::Fail(ErrMalformed);
  if (h.headerLen > h.frameLen) return platform::Fail(ErrMalformed);
  if (in.size() < h.frameLen) return platform::Fail(ErrCutShort);
  return h;
}

}  // namespace brivanta::aac::detail
