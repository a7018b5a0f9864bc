#pragma once
// Stream is a two-way byte stream: a TCP connection, an encrypted session on
// top of one, or an in-memory pipe in tests. Protocol code that frames bytes
// takes a Stream, so it never needs to know which one it has.
//
// Read gives at least one byte, or 0 bytes only when the stream's own framing
// carries an empty record; the end of the stream is the error ErrEOF, never a
// zero count. Write writes every byte or fails.
//
// Thread-safety: by implementation; as a rule one reader task and writers that
// the implementation serialises.
// Errors: ErrEOF at a clean end of the stream, ErrUnexpectedEOF from ReadFull
// when the stream ends part-way through what it waited for, the context's
// error when it ends first, else the implementation's.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/context.h"
#include "platform/error.h"

namespace platform {

extern const Error ErrEOF;            // "EOF"
extern const Error ErrUnexpectedEOF;  // "unexpected EOF"

class Stream {
 public:
  virtual ~Stream() = default;

  [[nodiscard]] virtual Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) = 0;
  [[nodiscard]] virtual Result<std::size_t> Write(const Context& ctx, std::span<const std::uint8_t> data) = 0;
  // Ends the stream in both directions; a blocked Read returns.
  virtual Result<void> Close() = 0;
};

// Reads until buf is full. An end of stream before the first byte is ErrEOF,
// after it ErrUnexpectedEOF.
[[nodiscard]] Result<void> ReadFull(const Context& ctx, Stream& s, std::span<std::uint8_t> buf);

}  // namespace platform
