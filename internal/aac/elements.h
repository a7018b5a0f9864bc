#pragma once
// The element checks of one raw data block that run before the block reaches
// the bitstream decoder (internal to the package). They walk the elements in
// front of the single channel element (data stream, program configuration and
// fill elements are skipped), refuse every other channel element, and read
// the channel's ICS info and section data, which need no Huffman decoding.
// What follows the section data is left to the bitstream decoder.
//
// Thread-safety: the function keeps no state.
// Errors: ErrNotMono for a channel pair, coupling or LFE element, the
// predictor flag (Main profile) and the intensity codebooks 14 and 15;
// ErrMalformed for an end element before any channel, a reserved bit, a
// max_sfb beyond the band count, the reserved codebook 12, a section past
// max_sfb, and any read past the end of the block.
#include <cstdint>

#include "internal/aac/bits.h"
#include "platform/error.h"

namespace brivanta::aac::detail {

// What the checks saw of the block's channel.
struct BlockInfo {
  int seq = 0;          // window sequence: 0 only-long, 1 long-start, 2 eight-short, 3 long-stop
  int groups = 1;       // window groups (1 for long blocks)
  int maxSfb = 0;
  bool noise = false;   // some band uses the noise-substitution codebook 13
};

// Requires: sfi 0 to 11. Reads from r's position, the start of the block.
[[nodiscard]] platform::Result<BlockInfo> CheckBlock(BitReader& r, int sfi);

}  // namespace brivanta::aac::detail
