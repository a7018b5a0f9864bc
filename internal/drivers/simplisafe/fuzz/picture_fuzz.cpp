// Feeds arbitrary bytes, in arbitrary chunks, to the search for the first
// JPEG of an MJPEG reply. Beyond "no crash": a picture found is a piece of
// the input that begins FF D8 and ends FF D9.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "internal/drivers/simplisafe/media.h"

namespace {

// The input after its first byte, read in pieces of that byte's size + 1.
class pieces final : public platform::Stream {
 public:
  pieces(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (n_ == 0) return platform::Fail(platform::ErrEOF);
    if (step_ == 0) {
      step_ = static_cast<std::size_t>(d_[0]) + 1;
      ++d_;
      --n_;
      if (n_ == 0) return platform::Fail(platform::ErrEOF);
    }
    const std::size_t k = std::min({buf.size(), n_, step_});
    std::copy_n(d_, k, buf.data());
    d_ += k;
    n_ -= k;
    return k;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t>) override { return 0; }
  platform::Result<void> Close() override { return {}; }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t step_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pieces s(data, size);
  auto p = brivanta::drivers::simplisafe::firstJPEG(s, 1u << 16);
  if (!p) return 0;
  if (p->size() < 4 || (*p)[0] != 0xFF || (*p)[1] != 0xD8 || (*p)[p->size() - 2] != 0xFF || p->back() != 0xD9) {
    std::abort();
  }
  if (std::search(data, data + size, p->begin(), p->end()) == data + size) std::abort();
  return 0;
}
