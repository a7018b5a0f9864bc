#pragma once
// Box-writing helpers of the fragmented-MP4 writer: ISO BMFF boxes with 32-bit
// sizes (the 64-bit large-size form is never written) and big-endian fields.
//
//   Bytes b = box("mfhd", full(0, 0, {u32(seq)}));
//
// Thread-safety: pure functions.
// Lifetime: every result is a fresh vector owning its bytes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace brivanta::fmp4 {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

namespace internal {

// A box: 32-bit size (8 plus the parts), the four-character type, the parts.
// Requires: type has four characters.
[[nodiscard]] Bytes box(std::string_view type, std::initializer_list<ByteView> parts);
// The full-box header (version, 24-bit flags) followed by the parts.
[[nodiscard]] Bytes full(std::uint8_t version, std::uint32_t flags, std::initializer_list<ByteView> parts);
[[nodiscard]] Bytes u16(std::uint16_t v);
[[nodiscard]] Bytes u32(std::uint32_t v);
[[nodiscard]] Bytes u64(std::uint64_t v);
[[nodiscard]] Bytes zeros(std::size_t n);
// The four characters of s as bytes.
[[nodiscard]] Bytes str(std::string_view s);

// The unity matrix of mvhd and tkhd, encoded (36 bytes).
[[nodiscard]] ByteView unityMatrix();

// Appends v big-endian.
void put16(Bytes& out, std::uint16_t v);
void put32(Bytes& out, std::uint32_t v);
void put64(Bytes& out, std::uint64_t v);

}  // namespace internal
}  // namespace brivanta::fmp4
