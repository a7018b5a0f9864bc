#pragma once
// BufferedReader reads a Stream through a buffer of its own, for decoders
// that take a stream apart in many small fields (container headers, page
// headers) without a Read call for each.
//
//   platform::BufferedReader in(ctx, conn);
//   std::uint8_t h[11];
//   if (auto r = in.ReadFull(h); !r) return r;
//
// Thread-safety: none; one task reads it.
// Lifetime: the stream must outlive the reader.
// Errors: as ReadFull's: ErrEOF when the stream ends before the first byte
// asked for, ErrUnexpectedEOF after it, else the stream's (or the
// context's) error.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/stream.h"

namespace platform {

class BufferedReader {
 public:
  // ctx bounds every read of s.
  BufferedReader(Context ctx, Stream& s, std::size_t size = 4096);

  // Fills out. Reads at least as large as the buffer go straight to the stream.
  [[nodiscard]] Result<void> ReadFull(std::span<std::uint8_t> out);

 private:
  Context ctx_;
  Stream* s_;
  std::vector<std::uint8_t> buf_;
  std::size_t r_ = 0, w_ = 0;  // unread bytes are buf_[r_, w_)
};

}  // namespace platform
