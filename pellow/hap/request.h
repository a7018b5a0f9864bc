#pragma once
// RequestReader reads HTTP/1.1 requests from a byte stream through a 4,096-byte
// buffer: the request line, the headers, and a body framed by Content-Length
// or chunked. Bytes of a following request stay buffered for the next Read.
//
// Limits: a read budget, when set, caps the bytes taken from the stream for
// the requests that follow (running out fails the read); the head is capped
// at kMaxHead bytes; a body longer than kMaxBody is cut to its first kMaxBody
// bytes and the rest is read and dropped.
//
// Thread-safety: one task at a time.
// Lifetime: the stream must outlive the reader.
// Errors: the stream's; ErrBadRequest for what is not an HTTP/1.1 request
// (or exceeds the head limit); ErrBudget when the budget runs out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/context.h"
#include "platform/error.h"
#include "platform/stream.h"

namespace pellow::hap {

extern const platform::Error ErrBadRequest;  // "hap: bad request"
extern const platform::Error ErrBudget;      // "hap: request too large"

inline constexpr std::size_t kMaxHead = 4096;  // the whole head fits the buffer
inline constexpr std::size_t kMaxBody = 1'048'576;

struct Request {
  std::string Method;
  std::string Target;  // path and query as sent
  std::string Body;    // at most kMaxBody bytes

  // The target up to "?" and what follows it.
  [[nodiscard]] std::string Path() const;
  [[nodiscard]] std::string Query() const;
};

class RequestReader {
 public:
  explicit RequestReader(platform::Stream& s) : s_(&s) {}

  // Caps the bytes taken from the stream from now on; none lifts the cap.
  void Budget(std::optional<std::size_t> n) { left_ = n; }

  [[nodiscard]] platform::Result<Request> Read(const platform::Context& ctx);

 private:
  [[nodiscard]] platform::Result<void> fill(const platform::Context& ctx);

  platform::Stream* s_;
  std::array<std::uint8_t, 4096> buf_{};
  std::size_t r_ = 0, w_ = 0;  // unread bytes are buf_[r_, w_)
  std::optional<std::size_t> left_;
};

}  // namespace pellow::hap
