#pragma once
// The AAC sound track of a recording: the stream's configuration (AAC, the
// one media::AACConfig), the check of an ADTS frame, the esds box and the
// sound track's trak box that Muxer::Init places after the video track.
//
// Thread-safety: pure functions; AAC is a plain value.
// Errors: ParseADTS gives ErrNotADTS for any frame it does not accept.
#include <array>
#include <cstdint>

#include "internal/fmp4/box.h"
#include "internal/media/aac.h"
#include "platform/error.h"

namespace brivanta::fmp4 {

extern const platform::Error ErrNotADTS;  // "fmp4: not an ADTS frame"

// Object, RateIdx and Channels, with Rate() (0 for an index past the table)
// and the 2-byte AudioSpecificConfig ASC().
using AAC = media::AACConfig;

struct ADTSFrame {
  AAC Config;
  // The raw data block without header and CRC.
  // Lifetime: a view into the frame given to ParseADTS; valid while it is.
  ByteView Payload;
};

// Reads one ADTS frame (one raw data block) of a stream a track can carry:
// a known sampling frequency and a channel configuration. Bytes after the
// header's frame length are ignored.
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
