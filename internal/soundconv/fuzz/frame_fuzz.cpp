// Feeds hostile ADTS input through the converter: the whole input as one
// call (several frames back to back), then frame by frame at every sync
// word, so the decoder's and resampler's state carries across calls. Beyond
// "no crash, no read out of bounds", every packet must have its fixed shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "internal/soundconv/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sound = brivanta::soundconv::New([](std::vector<std::uint8_t> p) {
    if (p.size() != 60 || p[0] != 0xB8) std::abort();
  });
  if (!sound) std::abort();
  const std::span<const std::uint8_t> in(data, size);
  (void)(*sound)->Frame(in);
  std::size_t start = 0;
  for (std::size_t i = 1; i <= size; ++i) {
    if (i == size || (in[i] == 0xFF && i + 1 < size && (in[i + 1] & 0xF6) == 0xF0)) {
      (void)(*sound)->Frame(in.subspan(start, i - start));
      start = i;
    }
  }
  return 0;
}
