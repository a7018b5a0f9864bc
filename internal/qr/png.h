#pragma once
// PNG encoding of a grey image, for QR codes shown on web pages.
//
// Thread-safety: keeps no state.
// Errors: "qr: empty image" for an image without pixels, "qr: image of %dx%d
// has %d pixels" when the pixel count disagrees with the size, and "qr:
// encoding PNG: %s" with libpng's message.
#include <cstdint>
#include <vector>

#include "internal/qr/gray_image.h"
#include "platform/error.h"

namespace brivanta::qr {

[[nodiscard]] platform::Result<std::vector<std::uint8_t>> EncodePNG(const GrayImage& img);

}  // namespace brivanta::qr
