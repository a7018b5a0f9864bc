// Feeds arbitrary bytes to the HTTP request reader as a connection would
// deliver them, in pieces whose sizes come from the input, until it fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "pellow/hap/request.h"

namespace {

class Bytes final : public platform::Stream {
 public:
  explicit Bytes(std::span<const std::uint8_t> in) : in_(in) {}
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (in_.empty()) return platform::Fail(platform::ErrEOF);
    // The first byte of what is left chooses the size of this piece.
    std::size_t n = std::min<std::size_t>({buf.size(), in_.size(), static_cast<std::size_t>(in_[0]) + 1});
    std::memcpy(buf.data(), in_.data(), n);
    in_ = in_.subspan(n);
    return n;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> d) override {
    return d.size();
  }
  platform::Result<void> Close() override { return {}; }

 private:
  std::span<const std::uint8_t> in_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes s(std::span(data, size));
  pellow::hap::RequestReader r(s);
  r.Budget(65'536);
  while (r.Read(platform::Context::Background())) {
  }
  return 0;
}
