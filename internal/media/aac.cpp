/*
 * Packs an AAC configuration into its two bytes and reads it back, by shifts alone and without
 * judging the values.
 */
#include "internal/media/aac.h"

namespace brivanta::media {

const platform::Error ErrShortASC = platform::Error::Sentinel("media: AudioSpecificConfig shorter than 2 bytes");

// The index straddles both bytes: for {2, 3, 1} they are 0x10 | 1 = 0x11 and 0x80 | 0x08 = 0x88.
std::array<std::uint8_t, 2> AACConfig::ASC() const {
  // object (5 bits), index (4), channels (4), then three zero bits.
  return {static_cast<std::uint8_t>((Object << 3) | (RateIdx >> 1)),
          static_cast<std::uint8_t>((RateIdx << 7) | (Channels << 3))};
}

platform::Result<AACConfig> ParseASC(ByteView asc) {
  if (asc.size() < 2) return platform::Fail(ErrShortASC);
  return AACConfig{.Object = static_cast<std::uint8_t>(asc[0] >> 3),
                   .RateIdx = static_cast<std::uint8_t>(((asc[0] & 0x07u) << 1) | (asc[1] >> 7)),
                   .Channels = static_cast<std::uint8_t>((asc[1] >> 3) & 0x0Fu)};
}

}  // namespace brivanta::media
