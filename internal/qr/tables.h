#pragma once
// The standard's per-version tables for versions 1 to 10 (internal to the
// package): error-correction block structure per level and the positions of
// alignment pattern centres.
//
// Thread-safety: constant data.
// Requires: version 1 to 10 and a level 0 to 3 everywhere below.
#include <span>

#include "internal/qr/code.h"

namespace brivanta::qr::detail {

inline constexpr int kMaxVersion = 10;

// The codeword blocks of one version and level: every block has
// ec_per_block error-correction codewords; the first group has g1_blocks
// blocks of g1_data data codewords, the second g2_blocks of g2_data.
struct Blocks {
  int ec_per_block;
  int g1_blocks;
  int g1_data;
  int g2_blocks;
  int g2_data;
};

[[nodiscard]] const Blocks& BlocksFor(int version, Level level);

// Data codewords the version holds at the level.
[[nodiscard]] int DataCodewords(int version, Level level);

// Row and column positions of alignment pattern centres; empty for version 1.
[[nodiscard]] std::span<const int> AlignmentPositions(int version);

}  // namespace brivanta::qr::detail
