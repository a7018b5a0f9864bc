#pragma once
// MemStream is an in-memory platform::Stream for tests: reads are served from
// queued chunks, one chunk at most per Read (so a test chooses how the bytes
// arrive), and the end of the queue is the end of the stream; writes are kept.
//
// Thread-safety: Write may be called from several tasks; Read from one.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/stream.h"

namespace pellow::testing {

class MemStream final : public platform::Stream {
 public:
  // Queues bytes to be read, cut into chunks of at most `chunk` bytes.
  void Feed(std::span<const std::uint8_t> b, std::size_t chunk = SIZE_MAX) {
    for (std::size_t off = 0; off < b.size(); off += chunk) {
      const std::size_t n = std::min(chunk, b.size() - off);
      in_.emplace_back(b.begin() + off, b.begin() + off + n);
    }
  }
  // Queues a read that gives no bytes, as an empty record of a framed stream.
  void FeedEmpty() { in_.emplace_back(); }

  platform::Result<std::size_t> Read(const platform::Context&, std::span<std::uint8_t> buf) override {
    ++reads;
    if (in_.empty()) return platform::Fail(platform::ErrEOF);
    auto& front = in_.front();
    const std::size_t n = std::min(buf.size(), front.size());
    if (n != 0) std::memcpy(buf.data(), front.data(), n);
    consumed += n;
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    if (front.empty()) in_.pop_front();
    return n;
  }

  platform::Result<std::size_t> Write(const platform::Context&, std::span<const std::uint8_t> data) override {
    std::lock_guard lock(mu_);
    ++writes;
    if (failWith) return platform::Fail(*failWith);
    written.insert(written.end(), data.begin(), data.end());
    return data.size();
  }

  platform::Result<void> Close() override {
    closed = true;
    return {};
  }

  std::size_t reads = 0;     // calls of Read
  std::size_t consumed = 0;  // bytes handed out by Read
  std::size_t writes = 0;    // calls of Write
  std::vector<std::uint8_t> written;
  std::optional<platform::Error> failWith;  // makes Write fail
  bool closed = false;

 private:
  std::deque<std::vector<std::uint8_t>> in_;
  std::mutex mu_;
};

}  // namespace pellow::testing
