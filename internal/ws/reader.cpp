/*
 * Serves exact-length reads and lines from one buffer, so the two calls can be mixed without
 * losing bytes. Both use up the unread bytes first and turn to the stream only when none are left;
 * fill charges the cap and turns its exhaustion into an end of stream.
 */
#include "internal/ws/reader.h"

#include <algorithm>

namespace brivanta::ws::internal {

using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

// got matters only as zero or not: an end after 0 bytes stays ErrEOF, after 1 or more it becomes
// ErrUnexpectedEOF.
platform::Error endError(const platform::Error& e, std::size_t got) {
  if (got > 0 && platform::Is(e, platform::ErrEOF)) return platform::ErrUnexpectedEOF;
  return e;
}

}  // namespace

Result<void> Reader::ReadFull(const Context& ctx, std::span<std::uint8_t> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    if (r_ == w_) {
      // A large payload goes straight to its place.
      if (!left_ && buf.size() - done >= buf_.size()) {
        // This read does not lower left_, so it is taken only without a cap.
        auto n = s_.Read(ctx, buf.subspan(done));
        if (!n) return Fail(endError(n.error(), done));
        done += *n;
        continue;
      }
      if (auto f = fill(ctx); !f) return Fail(endError(f.error(), done));
    }
    const std::size_t n = std::min(w_ - r_, buf.size() - done);
    std::copy_n(buf_.begin() + static_cast<std::ptrdiff_t>(r_), n, buf.begin() + static_cast<std::ptrdiff_t>(done));
    r_ += n;
    done += n;
  }
  return {};
}

Result<std::string> Reader::ReadLine(const Context& ctx) {
  std::string line;
  bool any = false;
  for (;;) {
    if (r_ == w_) {
      if (auto f = fill(ctx); !f) return Fail(endError(f.error(), any ? 1 : 0));
    }
    any = true;
    const auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(r_);
    const auto end = buf_.begin() + static_cast<std::ptrdiff_t>(w_);
    const auto nl = std::find(begin, end, std::uint8_t{'\n'});
    line.append(begin, nl);
    r_ = static_cast<std::size_t>(nl - buf_.begin());
    if (nl != end) {
      ++r_;
      // Tested on the joined line, so a "\r\n" split between two fills is removed whole.
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
  }
}

Result<void> Reader::fill(const Context& ctx) {
  // Forgets the buffer's content, so callers must have r_ == w_.
  r_ = w_ = 0;
  std::size_t want = buf_.size();
  if (left_) {
    if (*left_ == 0) return Fail(platform::ErrEOF);
    // Keeps the subtraction from *left_ below from wrapping: with 100 left, at most 100 bytes are
    // asked for.
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *left_));
  }
  for (;;) {
    auto n = s_.Read(ctx, std::span(buf_).first(want));
    if (!n) return Fail(n.error());
    if (*n == 0) continue;  // an empty record of the stream's own framing
    w_ = *n;
    if (left_) *left_ -= *n;
    return {};
  }
}

}  // namespace brivanta::ws::internal
