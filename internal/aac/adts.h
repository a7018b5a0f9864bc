#pragma once
// The ADTS frame header of mono AAC-LC sound (internal to the package): the
// checks every frame passes before any of its payload is looked at.
//
// Thread-safety: the function keeps no state.
// Errors: ErrCutShort (fewer than 7 bytes, or fewer than the frame length),
// ErrNoSync (sync word or layer wrong), ErrNotMono (profile not LC or channel
// configuration not 1), ErrMalformed (sampling index 7350 Hz or reserved,
// header longer than the frame). Checked in that order, apart from the cut
// frame, which is only known once the header has been read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.h"

namespace brivanta::aac::detail {

struct ADTSHeader {
  int sfi = 0;                  // sampling-frequency index, 0 to 11
  std::size_t headerLen = 0;    // 7, or 9 + 2 per further block with a CRC
  std::size_t frameLen = 0;     // the whole frame, header included
  int blocks = 1;               // raw data blocks in the frame, 1 to 4
  bool crc = false;             // CRC words present (never verified)
};

// Reads the header at the start of in; the frame itself must follow whole.
[[nodiscard]] platform::Result<ADTSHeader> ParseADTS(std::span<const std::uint8_t> in);

}  // namespace brivanta::aac::detail
