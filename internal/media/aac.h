#pragma once
// What every container says about an AAC stream: the sampling frequencies by
// index, and the stream's configuration (audio object type, frequency index,
// channel configuration) with its 2-byte AudioSpecificConfig, the form MP4,
// FLV and the decoder library take it in.
//
// Thread-safety: constants, pure functions and a plain value.
// Errors: ParseASC gives ErrShortASC for fewer than two bytes.
#include <array>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace brivanta::media {

using ByteView = std::span<const std::uint8_t>;

extern const platform::Error ErrShortASC;  // "media: AudioSpecificConfig shorter than 2 bytes"

// The sampling frequencies in Hz of indices 0 to 12. 13 and 14 are reserved;
// 15 announces a frequency written out in full, which neither ADTS nor the
// 2-byte configuration can carry.
inline constexpr std::array<std::uint32_t, 13> kAACRates = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                                            22050, 16000, 12000, 11025, 8000,  7350};

// The frequency of an index, or 0 for an index past the table.
[[nodiscard]] constexpr std::uint32_t AACRate(unsigned index) {
  return index < kAACRates.size() ? kAACRates[index] : 0;
}

struct AACConfig {
  std::uint8_t Object = 0;    // MPEG-4 audio object type (2 is AAC-LC), 5 bits
  std::uint8_t RateIdx = 0;   // sampling frequency index, 4 bits
  std::uint8_t Channels = 0;  // channel configuration, 4 bits

  // The sampling frequency in Hz, or 0 for an index past the table.
  [[nodiscard]] std::uint32_t Rate() const { return AACRate(RateIdx); }
  // The 2-byte AudioSpecificConfig (frame length 1024, no extension).
  // Requires: each field within its width; wider values are cut.
  [[nodiscard]] std::array<std::uint8_t, 2> ASC() const;

  friend bool operator==(const AACConfig&, const AACConfig&) = default;
};

// The fields of the first two bytes of an AudioSpecificConfig, as written:
// the escape object type 31 and the index 15 are not followed, and bytes
// after the second are not looked at.
[[nodiscard]] platform::Result<AACConfig> ParseASC(ByteView asc);

}  // namespace brivanta::media
