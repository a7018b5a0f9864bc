#pragma once
// A QR code model 2 encoder (ISO/IEC 18004), limited to versions 1 to 10: one
// segment in alphanumeric or byte mode, the smallest version that holds the
// text, the error-correction level raised while the text still fits, and the
// mask with the lowest penalty. It draws the Matter setup payload and the
// HomeKit setup URI; Text renders a code for a terminal, Image as grey pixels.
//
// Thread-safety: a Code is immutable; Encode keeps no state.
// Errors: Encode gives "qr: bad level" for a level above 3 and "qr: text too
// long" when no version up to 10 holds the text at the asked level. The
// renderings cannot fail apart from the writer's own error.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/qr/gray_image.h"
#include "platform/error.h"

namespace brivanta::qr {

// Error-correction level; the values are the ones callers pass as 0 to 3.
enum class Level : int {
  kL = 0,  // about 7% of codewords recoverable
  kM = 1,  // 15%
  kQ = 2,  // 25%
  kH = 3,  // 30%
};

// Receives the whole rendering at once and returns its error.
using TextWriter = std::function<platform::Result<void>(std::string_view)>;

class Code {
 public:
  [[nodiscard]] int Version() const { return version_; }  // 1 to 10
  [[nodiscard]] qr::Level Level() const { return level_; }
  [[nodiscard]] int Mask() const { return mask_; }  // 0 to 7
  [[nodiscard]] int Size() const { return size_; }  // 17 + 4 × Version modules a side
  // Whether the module at row, column (0, 0 top left) is dark; false outside
  // the symbol.
  [[nodiscard]] bool Dark(int row, int col) const;

  // The code for a terminal with a light quiet zone of `quiet` modules: two
  // module rows per line drawn with "█", "▀", "▄" and blanks, each line in
  // black on bright white when `colour` is set, every line ending in "\n".
  // A negative quiet zone counts as 0.
  [[nodiscard]] std::string TextString(int quiet, bool colour) const;
  // TextString handed to write in one call; returns that call's error.
  [[nodiscard]] platform::Result<void> Text(const TextWriter& write, int quiet, bool colour) const;

  // A square image of scale × (Size + 2 × quiet) pixels a side: 0 for dark
  // modules, 255 for light ones and the quiet zone. A scale of 0 (or less)
  // gives an empty image; a negative quiet zone counts as 0.
  [[nodiscard]] GrayImage Image(int scale, int quiet) const;

 private:
  friend platform::Result<Code> Encode(std::string_view text, qr::Level level);
  Code(int version, qr::Level level, int mask, int size, std::vector<std::uint8_t> dark)
      : version_(version), level_(level), mask_(mask), size_(size), dark_(std::move(dark)) {}

  int version_;
  qr::Level level_;
  int mask_;
  int size_;
  std::vector<std::uint8_t> dark_;  // size_ × size_, row by row; 1 is dark
};

// Encodes text (its bytes as they are) as the smallest QR code that holds it
// at `level`, raising the level while the text still fits that version.
[[nodiscard]] platform::Result<Code> Encode(std::string_view text, Level level);

}  // namespace brivanta::qr
