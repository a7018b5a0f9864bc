#pragma once
// An 8-bit grey image: one byte per pixel, 0 black to 255 white, row by row
// from the top left.
//
// Thread-safety: a plain value.
#include <cstdint>
#include <vector>

namespace brivanta::qr {

struct GrayImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pix;  // Width × Height bytes

  [[nodiscard]] std::uint8_t At(int x, int y) const { return Pix[static_cast<std::size_t>(y) * Width + x]; }
};

}  // namespace brivanta::qr
