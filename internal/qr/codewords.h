#pragma once
// From text to the codeword sequence of one symbol (internal to the package):
// the mode, whether the text fits a version and level, the data codewords and
// their interleaving with the error-correction codewords.
//
// Thread-safety: the functions keep no state.
// Requires: version 1 to 10 and a level 0 to 3; DataBits and Interleave only
// for a text that Fits.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "internal/qr/code.h"

namespace brivanta::qr::detail {

// Every byte is one of the 45 characters "0-9A-Z $%*+-./:".
[[nodiscard]] bool IsAlnum(std::string_view text);

// The text fits in one segment of its mode at this version and level.
[[nodiscard]] bool Fits(std::string_view text, bool alnum, int version, Level level);

// Mode, count, data, terminator and padding: exactly DataCodewords(version,
// level) codewords.
[[nodiscard]] std::vector<std::uint8_t> DataBits(std::string_view text, bool alnum, int version, Level level);

// The data codewords cut into the version's blocks, each given its
// error-correction codewords, then interleaved column by column.
[[nodiscard]] std::vector<std::uint8_t> Interleave(std::span<const std::uint8_t> data, int version, Level level);

}  // namespace brivanta::qr::detail
