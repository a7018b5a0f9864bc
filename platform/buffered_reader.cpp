/*
 * Fills the caller's span from buffered bytes first and goes to the stream only once r_ has caught
 * up with w_.
 */
#include "platform/buffered_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform {

BufferedReader::BufferedReader(Context ctx, Stream& s, std::size_t size) : ctx_(std::move(ctx)), s_(&s), buf_(size) {}

Result<void> BufferedReader::ReadFull(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    if (r_ == w_) {
      // Decided afresh for each read: with an empty 16-byte buffer, a 40-byte request reads
      // straight into out until fewer than 16 bytes remain.
      const bool direct = out.size() - got >= buf_.size();
      auto k = s_->Read(ctx_, direct ? out.subspan(got) : std::span(buf_));
      if (!k) {
        if (Is(k.error(), ErrEOF) && got > 0) return Fail(ErrUnexpectedEOF);
        return Fail(k.error());
      }
      if (direct) {
        got += *k;
      } else {
        r_ = 0;
        w_ = *k;
      }
      continue;
    }
    const std::size_t take = std::min(out.size() - got, w_ - r_);
    std::memcpy(out.data() + got, buf_.data() + r_, take);
    r_ += take;
    got += take;
  }
  return {};
}

}  // namespace platform
