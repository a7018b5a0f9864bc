#pragma once
// ChunkStream gives fixed bytes in reads of at most `chunk` bytes, then ErrEOF
// (or, when set, a read error in its place).
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/stream.h"

namespace brivanta::transcode::testing {

class ChunkStream final : public platform::Stream {
 public:
  explicit ChunkStream(std::vector<std::uint8_t> b, std::size_t chunk = 1 << 20) : b_(std::move(b)), chunk_(chunk) {}
  std::optional<platform::Error> EndWith;
  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    if (at_ == b_.size()) return platform::Fail(EndWith ? *EndWith : platform::ErrEOF);
    const std::size_t n = std::min({buf.size(), chunk_, b_.size() - at_});
    std::memcpy(buf.data(), b_.data() + at_, n);
    at_ += n;
    return n;
  }
  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t>) override {
    return platform::Fail("read only");
  }
  platform::Result<void> Close() override { return {}; }

 private:
  std::vector<std::uint8_t> b_;
  std::size_t chunk_;
  std::size_t at_ = 0;
};

}  // namespace brivanta::transcode::testing
