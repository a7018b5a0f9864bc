#include "internal/aac/bits.h"

namespace brivanta::aac::detail {

std::uint32_t BitReader::U(int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    std::uint32_t bit = 0;
    if (pos_ < end_) {
      bit = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
      ++pos_;
    } else {
      bad_ = true;
    }
    v = (v << 1) | bit;
  }
  return v;
}

void BitReader::Skip(std::size_t n) {
  if (n > end_ - pos_) {
    pos_ = end_;
    bad_ = true;
    return;
  }
  pos_ += n;
}

void BitReader::Align() {
  const std::size_t next = (pos_ + 7) / 8 * 8;
  pos_ = next < end_ ? next : end_;
}

}  // namespace brivanta::aac::detail
