#pragma once
// The matrix of a QR code while it is built (internal to the package): dark
// modules, the function modules that data placement and masking leave alone,
// and the steps that draw, fill, mask and score it.
//
// Thread-safety: a Symbol is owned by one task; the functions keep no state.
// Requires: version 1 to 10, mask 0 to 7, a level 0 to 3.
#include <cstdint>
#include <span>
#include <vector>

#include "internal/qr/code.h"

namespace brivanta::qr::detail {

struct Symbol {
  explicit Symbol(int version) : size(17 + 4 * version), dark(size * size, 0), function(size * size, 0) {}

  [[nodiscard]] bool Dark(int row, int col) const { return dark[row * size + col] != 0; }
  [[nodiscard]] bool Function(int row, int col) const { return function[row * size + col] != 0; }
  // Sets a module and marks it as a function module.
  void SetFunction(int row, int col, bool is_dark) {
    dark[row * size + col] = is_dark ? 1 : 0;
    function[row * size + col] = 1;
  }

  int size;
  std::vector<std::uint8_t> dark;
  std::vector<std::uint8_t> function;
};

// Timing, finder (with separators) and alignment patterns, and for versions 7
// to 10 the version information.
void FunctionPatterns(Symbol& s, int version);

// The 15 format bits: level bits and mask, BCH remainder, XOR 0x5412.
[[nodiscard]] int FormatBits(Level level, int mask);
// The 18 version bits: version and its BCH remainder.
[[nodiscard]] int VersionBits(int version);

// Both copies of the format information and the dark module, as function
// modules.
void DrawFormat(Symbol& s, Level level, int mask);

// Fills the non-function modules with the codewords' bits, most significant
// first, in the standard's two-column zigzag; leftover modules stay light.
void Place(Symbol& s, std::span<const std::uint8_t> codewords);

// Whether mask pattern `mask` flips the module at row i, column j.
[[nodiscard]] bool MaskAt(int mask, int i, int j);
// Flips every non-function module the mask selects; applying it twice undoes it.
void ApplyMask(Symbol& s, int mask);

// The standard's four penalty rules over the whole symbol.
[[nodiscard]] int Penalty(const Symbol& s);

}  // namespace brivanta::qr::detail
