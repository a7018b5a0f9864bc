#pragma once
// ChunkStream gives fixed bytes to a reader in reads of at most `chunk`
// bytes, then ErrEOF (or, when set, a read error in its place); writes are
// refused. Tests and fuzz targets use it to cut a byte stream at awkward
// places.
//
//   platform::testing::ChunkStream s(bytes, 7);
//
// Thread-safety: none; one task reads it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/stream.h"

namespace platform::testing {

class ChunkStream final : public Stream {
 public:
  ChunkStream(std::vector<std::uint8_t> b, std::size_t chunk) : b_(std::move(b)), chunk_(chunk) {}
  std::optional<Error> EndWith;
  Result<std::size_t> Read(const Context&, std::span<std::uint8_t> buf) override {
    if (at_ == b_.size()) return Fail(EndWith ? *EndWith : ErrEOF);
    const std::size_t n = std::min({buf.size(), chunk_, b_.size() - at_});
    std::memcpy(buf.data(), b_.data() + at_, n);
    at_ += n;
    return n;
  }
  Result<std::size_t> Write(const Context&, std::span<const std::uint8_t>) override { return Fail("read only"); }
  Result<void> Close() override { return {}; }

 private:
  std::vector<std::uint8_t> b_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

}  // namespace platform::testing
