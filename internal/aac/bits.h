#pragma once
// BitReader is a cursor over the bits of one ADTS frame (internal to the
// package), most significant bit first. Reads past the end give zero bits and
// mark the reader bad instead of failing one by one, so a parser checks Bad()
// once per element.
//
// Thread-safety: none; one task owns a reader.
// Lifetime: the bytes must outlive the reader.
#include <cstddef>
#include <cstdint>
#include <span>

namespace brivanta::aac::detail {

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) : data_(data), end_(data.size() * 8) {}

  // The next n bits (0 to 32) as a number; n = 0 gives 0. Bits past the end
  // read as 0 and mark the reader bad.
  [[nodiscard]] std::uint32_t U(int n);

  // Moves on n bits, stopping at the end (which marks the reader bad when n
  // would have passed it).
  void Skip(std::size_t n);

  // Moves to the next multiple of 8 bits, never past the end.
  void Align();

  [[nodiscard]] bool Bad() const { return bad_; }
  [[nodiscard]] std::size_t Pos() const { return pos_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::size_t end_;
  bool bad_ = false;
};

}  // namespace brivanta::aac::detail
