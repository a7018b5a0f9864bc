#pragma once
// The AAC sound track of a recording: the stream's configuration (AAC), the
// check of an ADTS header, the AudioSpecificConfig, the esds box and the sound
// track's trak box that Muxer::Init places after the video track.
//
// Thread-safety: pure functions; AAC is a plain value.
// Errors: ParseADTS gives ErrNotADTS for any frame it does not accept.
#include <array>
#include <cstdint>

#include "internal/fmp4/box.h"
#include "platform/error.h"

namespace brivanta::fmp4 {

extern const platform::Error ErrNotADTS;  // "fmp4: not an ADTS frame"

struct AAC {
  std::uint8_t Object = 0;    // MPEG-4 audio object type (2 is AAC-LC)
  std::uint8_t RateIdx = 0;   // sampling frequency index
  std::uint8_t Channels = 0;  // channel configuration

  // The sampling frequency in Hz, or 0 for an index past the table (13..).
  [[nodiscard]] std::uint32_t Rate() const;
  // The 2-byte AudioSpecificConfig (frame length 1024, no extension).
  [[nodiscard]] std::array<std::uint8_t, 2> ASC() const;

  friend bool operator==(const AAC&, const AAC&) = default;
};

struct ADTSFrame {
  AAC Config;
  // The raw data block without header and CRC.
  // Lifetime: a view into the frame given to ParseADTS; valid while it is.
  ByteView Payload;
};

// Reads one ADTS frame (one raw data block). Bytes after the header's frame
// length are ignored.
[[nodiscard]] platform::Result<ADTSFrame> ParseADTS(ByteView frame);

namespace internal {
// The esds box for one AAC stream (39 bytes).
[[nodiscard]] Bytes esds(std::uint16_t esID, const AAC& a);
// The sound track, track 2 (412 bytes).
[[nodiscard]] Bytes audioTrak(const AAC& a);
// The empty sample tables shared by both tracks: stts, stsc, stsz, stco.
[[nodiscard]] Bytes emptyTables();
// dinf with one self-contained url entry.
[[nodiscard]] Bytes dinf();
}  // namespace internal

}  // namespace brivanta::fmp4
