#pragma once
// BitWriter builds parameter sets bit by bit for the tests: fixed-width
// fields, Exp-Golomb codes, and NAL bytes with emulation prevention added.
#include <cstdint>
#include <string>
#include <vector>

namespace brivanta::fmp4::testing {

class BitWriter {
 public:
  BitWriter& u(unsigned n, std::uint64_t v) {
    for (unsigned i = n; i-- > 0;) bit((v >> i) & 1);
    return *this;
  }
  BitWriter& ue(std::uint32_t v) {
    const std::uint64_t x = std::uint64_t{v} + 1;
    unsigned len = 0;
    while ((x >> len) > 1) ++len;
    u(len, 0);
    return u(len + 1, x);
  }
  BitWriter& se(std::int32_t v) {
    return ue(v > 0 ? static_cast<std::uint32_t>(2 * v - 1) : static_cast<std::uint32_t>(-2 * std::int64_t{v}));
  }
  BitWriter& bit(unsigned b) {
    if (n_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (n_ % 8));
    ++n_;
    return *this;
  }
  // The payload with the RBSP stop bit, byte aligned, without escaping.
  std::vector<std::uint8_t> rbsp() const {
    BitWriter c = *this;
    c.bit(1);
    return c.bytes_;
  }
  // header bytes then the escaped payload.
  std::vector<std::uint8_t> nal(std::vector<std::uint8_t> header) const {
    int zeros = 0;
    for (std::uint8_t b : rbsp()) {
      if (zeros >= 2 && b <= 3) {
        header.push_back(3);
        zeros = 0;
      }
      header.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return header;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t n_ = 0;
};

}  // namespace brivanta::fmp4::testing
