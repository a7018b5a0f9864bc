/*
 * Renders a finished code as half-block text or as a grey image. Both walk coordinates that
 * include the quiet zone and rely on Dark answering light outside the symbol.
 */
#include <algorithm>

#include "internal/qr/code.h"

namespace brivanta::qr {

bool Code::Dark(int row, int col) const {
  if (row < 0 || row >= size_ || col < 0 || col >= size_) return false;
  return dark_[row * size_ + col] != 0;
}

std::string Code::TextString(int quiet, bool colour) const {
  quiet = std::max(quiet, 0);
  const int end = size_ + quiet;  // one past the last row and column
  std::string out;
  // Each text line covers two rows. A 21-module code with quiet 4 has 29 rows, giving 15 lines,
  // the last with its lower half light.
  for (int row = -quiet; row < end; row += 2) {
    if (colour) out += "\x1b[30;107m";
    for (int col = -quiet; col < end; ++col) {
      const bool upper = Dark(row, col);
      const bool lower = row + 1 < end && Dark(row + 1, col);
      out += upper && lower ? "\u2588" : upper ? "\u2580" : lower ? "\u2584" : " ";
    }
    // Resetting before the newline keeps the background from spilling past the line.
    if (colour) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

platform::Result<void> Code::Text(const TextWriter& write, int quiet, bool colour) const {
  return write(TextString(quiet, colour));
}

GrayImage Code::Image(int scale, int quiet) const {
  GrayImage img;
  // The result has no pixels, which EncodePNG rejects as empty.
  if (scale <= 0) return img;
  quiet = std::max(quiet, 0);
  const int side = scale * (size_ + 2 * quiet);
  img.Width = side;
  img.Height = side;
  img.Pix.assign(static_cast<std::size_t>(side) * side, 255);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Dividing before subtracting keeps the division on non-negative numbers: at scale 4 and
      // quiet 4, pixel 16 is module 0.
      if (Dark(y / scale - quiet, x / scale - quiet)) img.Pix[static_cast<std::size_t>(y) * side + x] = 0;
    }
  }
  return img;
}

}  // namespace brivanta::qr
