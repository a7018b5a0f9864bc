#pragma once
// Reed-Solomon error correction over GF(256) with the polynomial 0x11d
// (internal to the package).
//
// Thread-safety: the field tables are constant.
#include <cstdint>
#include <span>
#include <vector>

namespace brivanta::qr::detail {

// The n error-correction codewords of one block: the remainder of the block
// times x^n divided by (x − α^0)(x − α^1)…(x − α^(n−1)).
[[nodiscard]] std::vector<std::uint8_t> RSRemainder(std::span<const std::uint8_t> data, int n);

}  // namespace brivanta::qr::detail
