/*
 * Holds the per-version constants behind capacity checks, block splitting and alignment drawing.
 * Rows are indexed by version - 1 and levels by their enum value, with no range check, so callers
 * must pass values in range. Results refer to constant tables and stay valid for the whole run.
 */
#include "internal/qr/tables.h"

#include <array>

namespace brivanta::qr::detail {
namespace {

// ISO/IEC 18004 table 9, versions 1 to 10, levels L, M, Q, H.
constexpr Blocks kBlocks[kMaxVersion][4] = {
    {{7, 1, 19, 0, 0}, {10, 1, 16, 0, 0}, {13, 1, 13, 0, 0}, {17, 1, 9, 0, 0}},
    {{10, 1, 34, 0, 0}, {16, 1, 28, 0, 0}, {22, 1, 22, 0, 0}, {28, 1, 16, 0, 0}},
    {{15, 1, 55, 0, 0}, {26, 1, 44, 0, 0}, {18, 2, 17, 0, 0}, {22, 2, 13, 0, 0}},
    {{20, 1, 80, 0, 0}, {18, 2, 32, 0, 0}, {26, 2, 24, 0, 0}, {16, 4, 9, 0, 0}},
    {{26, 1, 108, 0, 0}, {24, 2, 43, 0, 0}, {18, 2, 15, 2, 16}, {22, 2, 11, 2, 12}},
    {{18, 2, 68, 0, 0}, {16, 4, 27, 0, 0}, {24, 4, 19, 0, 0}, {28, 4, 15, 0, 0}},
    {{20, 2, 78, 0, 0}, {18, 4, 31, 0, 0}, {18, 2, 14, 4, 15}, {26, 4, 13, 1, 14}},
    {{24, 2, 97, 0, 0}, {22, 2, 38, 2, 39}, {22, 4, 18, 2, 19}, {26, 4, 14, 2, 15}},
    {{30, 2, 116, 0, 0}, {22, 3, 36, 2, 37}, {20, 4, 16, 4, 17}, {24, 4, 12, 4, 13}},
    {{18, 2, 68, 2, 69}, {26, 4, 43, 1, 44}, {24, 6, 19, 2, 20}, {28, 6, 15, 2, 16}},
};

// ISO/IEC 18004 annex E, versions 1 to 10.
constexpr std::array<int, 3> kAlignment[kMaxVersion] = {
    {}, {6, 18}, {6, 22}, {6, 26}, {6, 30}, {6, 34}, {6, 22, 38}, {6, 24, 42}, {6, 26, 46}, {6, 28, 50},
};
// The position arrays all have three slots, with unused ones zero; the count keeps those zeros
// out. Version 2 stores 6, 18, 0 and exposes two.
constexpr int kAlignmentCount[kMaxVersion] = {0, 2, 2, 2, 2, 2, 3, 3, 3, 3};

}  // namespace

const Blocks& BlocksFor(int version, Level level) { return kBlocks[version - 1][static_cast<int>(level)]; }

// Example: 5-Q has 2 × 15 + 2 × 16 = 62 data codewords.
int DataCodewords(int version, Level level) {
  const Blocks& b = BlocksFor(version, level);
  return b.g1_blocks * b.g1_data + b.g2_blocks * b.g2_data;
}

// Version 1 yields an empty span.
std::span<const int> AlignmentPositions(int version) {
  return std::span<const int>(kAlignment[version - 1].data(), kAlignmentCount[version - 1]);
}

}  // namespace brivanta::qr::detail
