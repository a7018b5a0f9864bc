/*
 * Checks that the pixel buffer matches the image size, then has libpng's simplified API write the
 * PNG to memory in two passes.
 */
#include "internal/qr/png.h"

#include <cstring>

#include <png.h>

namespace brivanta::qr {

platform::Result<std::vector<std::uint8_t>> EncodePNG(const GrayImage& img) {
  if (img.Width <= 0 || img.Height <= 0) return platform::Fail("qr: empty image");
  // Widening before the multiplication keeps large sizes from overflowing int.
  if (img.Pix.size() != static_cast<std::size_t>(img.Width) * static_cast<std::size_t>(img.Height)) {
    return platform::Fail(platform::Errorf("qr: image of {}x{} has {} pixels", img.Width, img.Height, img.Pix.size()));
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.Width);
  image.height = static_cast<png_uint_32>(img.Height);
  image.format = PNG_FORMAT_GRAY;

  auto failed = [&image] {
    // The message lives in image, so it is formatted before the image is released.
    platform::Error err = platform::Errorf("qr: encoding PNG: {}", image.message);
    png_image_free(&image);
    return platform::Fail(err);
  };
  // The first call only measures; the second writes into a buffer that size.
  png_alloc_size_t size = 0;
  // Rows are packed without padding, so the row stride equals the width.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, img.Pix.data(), img.Width, nullptr)) return failed();
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, img.Pix.data(), img.Width, nullptr)) return failed();
  // libpng sets size to the bytes it wrote, and the vector is cut to match.
  out.resize(size);
  return out;
}

}  // namespace brivanta::qr
