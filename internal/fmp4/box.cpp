/*
 * Serialises boxes and their fields into byte vectors, high byte first. The put functions append
 * to a buffer, the u functions wrap them for use as parts, and box and full join parts under a
 * header. Nesting the calls builds a tree from the inside out, copying the contents at each level.
 */
#include "internal/fmp4/box.h"

#include <array>

namespace brivanta::fmp4::internal {

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put32(Bytes& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put64(Bytes& out, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The parts are views, so temporaries such as u32(0) must last until the call returns; they do
// when written inside the same expression.
Bytes box(std::string_view type, std::initializer_list<ByteView> parts) {
  std::size_t n = 8;
  for (ByteView p : parts) n += p.size();
  Bytes out;
  out.reserve(n);
  put32(out, static_cast<std::uint32_t>(n));
  out.insert(out.end(), type.begin(), type.end());
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes full(std::uint8_t version, std::uint32_t flags, std::initializer_list<ByteView> parts) {
  std::size_t n = 4;
  for (ByteView p : parts) n += p.size();
  Bytes out;
  out.reserve(n);
  // The mask keeps flags out of the version byte: version 0 with flags 0x000701 gives 00 00 07 01.
  put32(out, (static_cast<std::uint32_t>(version) << 24) | (flags & 0xFFFFFF));
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes u16(std::uint16_t v) {
  Bytes b;
  put16(b, v);
  return b;
}

Bytes u32(std::uint32_t v) {
  Bytes b;
  put32(b, v);
  return b;
}

Bytes u64(std::uint64_t v) {
  Bytes b;
  put64(b, v);
  return b;
}

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

Bytes str(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Built on first use and kept for the life of the program, so the returned view stays valid. The
// last diagonal value is 1.0 in 2.30 fixed point, the other two in 16.16.
ByteView unityMatrix() {
  static const std::array<std::uint8_t, 36> m = [] {
    std::array<std::uint8_t, 36> a{};
    const std::uint32_t vals[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i) {
      for (int j = 0; j < 4; ++j) a[i * 4 + j] = static_cast<std::uint8_t>(vals[i] >> (24 - 8 * j));
    }
    return a;
  }();
  return m;
}

}  // namespace brivanta::fmp4::internal
