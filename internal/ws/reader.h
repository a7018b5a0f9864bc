#pragma once
// The buffered reader of a WebSocket connection: 4,096 bytes over the stream,
// with an optional cap on what it takes from the stream (the handshake reply
// head may use at most 65,536 bytes), and the line reading the reply head
// needs. The same reader goes on to read frames, so bytes that arrived right
// behind the reply head are not lost.
//
// Thread-safety: one task at a time.
// Lifetime: the stream must outlive the reader.
// Errors: the stream's; running into the cap reads as the end of the stream;
// an end part-way through what was asked for is ErrUnexpectedEOF.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "internal/ws/frame.h"
#include "platform/stream.h"

namespace brivanta::ws::internal {

class Reader final : public Source {
 public:
  explicit Reader(platform::Stream& s) : s_(s) {}

  // Takes at most n more bytes from the stream; nullopt lifts the cap.
  void Limit(std::optional<std::uint64_t> n) { left_ = n; }

  [[nodiscard]] platform::Result<void> ReadFull(const platform::Context& ctx, std::span<std::uint8_t> buf) override;

  // One line without its "\r\n" (or "\n"); an end before the first byte is
  // ErrEOF.
  [[nodiscard]] platform::Result<std::string> ReadLine(const platform::Context& ctx);

 private:
  [[nodiscard]] platform::Result<void> fill(const platform::Context& ctx);

  platform::Stream& s_;
  std::array<std::uint8_t, 4096> buf_{};
  std::size_t r_ = 0, w_ = 0;  // unread bytes are buf_[r_, w_)
  std::optional<std::uint64_t> left_;
};

}  // namespace brivanta::ws::internal
