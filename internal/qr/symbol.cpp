/*
 * Draws the fixed patterns, writes the codeword bits around them and flips data modules by mask.
 * The function flags tie the steps together: SetFunction marks a module, and Place and ApplyMask
 * skip marked ones. Both FunctionPatterns and DrawFormat must therefore run before Place.
 */
#include "internal/qr/symbol.h"

#include <algorithm>
#include <cstdlib>

#include "internal/qr/tables.h"

namespace brivanta::qr::detail {
namespace {

// Level bits in the format information, indexed by Level: L 01, M 00, Q 11, H 10.
constexpr int kLevelBits[4] = {1, 0, 3, 2};

// Takes the centre module. Distances 0, 1 and 3 are dark, 2 is the light ring, and 4 is the light
// separator, which is partly off the symbol and so clipped.
void Finder(Symbol& s, int row, int col) {
  for (int dr = -4; dr <= 4; ++dr) {
    for (int dc = -4; dc <= 4; ++dc) {
      const int r = row + dr, c = col + dc;
      if (r < 0 || r >= s.size || c < 0 || c >= s.size) continue;
      const int dist = std::max(std::abs(dr), std::abs(dc));
      s.SetFunction(r, c, dist != 2 && dist != 4);
    }
  }
}

void Alignment(Symbol& s, int row, int col) {
  for (int dr = -2; dr <= 2; ++dr) {
    for (int dc = -2; dc <= 2; ++dc) {
      s.SetFunction(row + dr, col + dc, std::max(std::abs(dr), std::abs(dc)) != 1);
    }
  }
}

}  // namespace

void FunctionPatterns(Symbol& s, int version) {
  for (int i = 0; i < s.size; ++i) {
    // Timing lines run edge to edge; the finders drawn next overwrite their ends.
    s.SetFunction(6, i, i % 2 == 0);
    s.SetFunction(i, 6, i % 2 == 0);
  }
  Finder(s, 3, 3);
  Finder(s, 3, s.size - 4);
  Finder(s, s.size - 4, 3);

  const auto pos = AlignmentPositions(version);
  // An empty list, as at version 1, must not reach size() - 1, which would wrap.
  const std::size_t last = pos.empty() ? 0 : pos.size() - 1;
  for (std::size_t i = 0; i < pos.size(); ++i) {
    for (std::size_t j = 0; j < pos.size(); ++j) {
      // The three corners that a finder pattern already occupies.
      if ((i == 0 && j == 0) || (i == 0 && j == last) || (i == last && j == 0)) continue;
      Alignment(s, pos[i], pos[j]);
    }
  }

  if (version >= 7) {
    const int bits = VersionBits(version);
    for (int i = 0; i < 18; ++i) {
      const bool bit = (bits >> i) & 1;
      s.SetFunction(i / 3, s.size - 11 + i % 3, bit);
      s.SetFunction(s.size - 11 + i % 3, i / 3, bit);
    }
  }
}

// For level M and mask 0 the data and remainder are both 0, so the result is the XOR constant
// itself, 0x5412.
int FormatBits(Level level, int mask) {
  const int data = (kLevelBits[static_cast<int>(level)] << 3) | mask;
  int rem = data << 10;
  for (int i = 14; i >= 10; --i) {
    // Each step clears bit i, leaving a ten-bit remainder below bit 10.
    if ((rem >> i) & 1) rem ^= 0x537 << (i - 10);
  }
  return ((data << 10) | rem) ^ 0x5412;
}

// For version 7, 0x7000 has its top bit at 14; one XOR with 0x1F25 << 2 leaves 0x0C94, and the
// result is 0x7C94.
int VersionBits(int version) {
  int rem = version << 12;
  for (int i = 17; i >= 12; --i) {
    if ((rem >> i) & 1) rem ^= 0x1F25 << (i - 12);
  }
  return (version << 12) | rem;
}

void DrawFormat(Symbol& s, Level level, int mask) {
  const int bits = FormatBits(level, mask);
  auto bit = [bits](int i) { return ((bits >> i) & 1) != 0; };
  // First copy, around the top-left finder.
  for (int i = 0; i <= 5; ++i) s.SetFunction(i, 8, bit(i));
  // Bits 6 to 8 step around row 6 and column 6, which belong to the timing patterns.
  s.SetFunction(7, 8, bit(6));
  s.SetFunction(8, 8, bit(7));
  s.SetFunction(8, 7, bit(8));
  for (int i = 9; i < 15; ++i) s.SetFunction(8, 14 - i, bit(i));
  // Second copy, split between the other two finders.
  for (int i = 0; i < 8; ++i) s.SetFunction(8, s.size - 1 - i, bit(i));
  for (int i = 8; i < 15; ++i) s.SetFunction(s.size - 15 + i, 8, bit(i));
  s.SetFunction(s.size - 8, 8, true);
}

void Place(Symbol& s, std::span<const std::uint8_t> codewords) {
  const std::size_t total = codewords.size() * 8;
  std::size_t next = 0;
  for (int right = s.size - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;  // the vertical timing pattern takes a whole column
    // Sizes are 1 modulo 4, so the first pair runs upward and directions then alternate, also
    // across the jump from column 6 to 5.
    const bool upward = ((right + 1) & 2) == 0;
    for (int step = 0; step < s.size; ++step) {
      const int row = upward ? s.size - 1 - step : step;
      for (int col = right; col >= right - 1; --col) {
        // Function modules consume no bit. Once the bits run out, the remaining modules are passed
        // over, such as the 7 left at version 2.
        if (s.Function(row, col) || next >= total) continue;
        s.dark[row * s.size + col] = (codewords[next / 8] >> (7 - next % 8)) & 1;
        ++next;
      }
    }
  }
}

bool MaskAt(int mask, int i, int j) {
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      // The sum is 0 only when both remainders are, that is when i * j is a multiple of 6.
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
  }
}

void ApplyMask(Symbol& s, int mask) {
  for (int i = 0; i < s.size; ++i) {
    for (int j = 0; j < s.size; ++j) {
      if (!s.Function(i, j) && MaskAt(mask, i, j)) s.dark[i * s.size + j] ^= 1;
    }
  }
}

}  // namespace brivanta::qr::detail
