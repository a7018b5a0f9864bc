#pragma once
// The ADTS header: the 7 bytes (9 or more with CRC words) in front of each
// raw AAC frame in a transport stream, a raw .aac file or a pipe. One reader
// and one writer for every package that meets ADTS.
//
//   byte 0-1  sync word 0xFFF, MPEG version, layer (0), protection absent
//   byte 2-3  profile (object type - 1), frequency index, private bit,
//             channel configuration, four copy bits
//   byte 3-6  frame length (13 bits, header included), buffer fullness (11),
//             raw data blocks - 1 (2)
//   then, with CRC: a 16-bit position per further block and the 16-bit CRC
//
// The reader checks the framing only (sync, layer, lengths); which object
// types, frequencies and channel layouts a caller takes is the caller's
// choice, made on the fields it gets back. CRC words are neither computed nor
// verified.
//
// Thread-safety: pure functions and a plain value.
// Errors: ParseADTSHeader gives ErrADTSShort (fewer than 7 bytes), then
// ErrADTSSync (sync word or layer wrong). CheckADTSLength gives ErrADTSLength
// (the frame length is shorter than the header), then ErrADTSCut (fewer bytes
// than the frame length). WriteADTSHeader gives ErrADTSField (a field the
// header cannot carry), then ErrADTSLength (a frame length shorter than the
// header), then ErrADTSTooLong (a frame past 8191 bytes).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/media/aac.h"
#include "platform/error.h"

namespace brivanta::media {

extern const platform::Error ErrADTSShort;    // "media: ADTS header cut short"
extern const platform::Error ErrADTSSync;     // "media: no ADTS sync word"
extern const platform::Error ErrADTSLength;   // "media: ADTS frame shorter than its header"
extern const platform::Error ErrADTSCut;      // "media: ADTS frame cut short"
extern const platform::Error ErrADTSField;    // "media: ADTS header cannot carry the stream"
extern const platform::Error ErrADTSTooLong;  // "media: ADTS frame longer than 8191 bytes"

// The longest frame the 13-bit length can give.
inline constexpr std::size_t kADTSMaxFrame = 8191;

struct ADTSHeader {
  // Object is the profile field plus one (1 to 4, 2 is AAC-LC); RateIdx (0 to
  // 15) and Channels (0 to 7) as written.
  AACConfig Config;
  bool CRC = false;          // CRC words present
  int Blocks = 1;            // raw data blocks in the frame, 1 to 4
  std::size_t FrameLen = 0;  // the whole frame, header included

  // 7, or with CRC words 9 plus 2 per block after the first.
  [[nodiscard]] std::size_t HeaderLen() const { return CRC ? 9 + 2 * static_cast<std::size_t>(Blocks - 1) : 7; }
  // The raw data blocks (and their CRC words) of the frame this header heads.
  // Requires: CheckADTSLength accepted frame.size().
  // Lifetime: a view into frame.
  [[nodiscard]] ByteView Payload(ByteView frame) const { return frame.subspan(HeaderLen(), FrameLen - HeaderLen()); }

  friend bool operator==(const ADTSHeader&, const ADTSHeader&) = default;
};

// The fixed header at the start of in; either MPEG version is taken. The
// lengths are not checked: see CheckADTSLength.
[[nodiscard]] platform::Result<ADTSHeader> ParseADTSHeader(ByteView in);
// Whether the frame the header describes is well formed and lies whole within
// `available` bytes.
[[nodiscard]] platform::Result<void> CheckADTSLength(const ADTSHeader& h, std::size_t available);
// ParseADTSHeader, then CheckADTSLength against the rest of in: the header of
// the whole frame at the start of in. Bytes after the frame are not looked at.
[[nodiscard]] platform::Result<ADTSHeader> ParseADTS(ByteView in);

// Appends h as written: MPEG-4, no private or copy bits, buffer fullness
// 0x7FF (variable rate), the position and CRC words zero. h.FrameLen is the
// whole frame: HeaderLen() plus the payload that the caller appends after.
// Requires for success: Object 1 to 4, RateIdx 0 to 12, Channels 0 to 7,
// Blocks 1 to 4, HeaderLen() <= FrameLen <= kADTSMaxFrame. Nothing is
// appended on failure.
[[nodiscard]] platform::Result<void> WriteADTSHeader(const ADTSHeader& h, std::vector<std::uint8_t>& out);

}  // namespace brivanta::media
