#pragma once
// NetConn is the byte stream a camera connection runs on, with the deadlines
// the camera protocol relies on: a TCP connection to the camera's port 9000
// (WrapTCP) or the UDP transport of battery cameras (udp.h). Both behave
// alike, so the protocol code never knows which one it has.
//
// Read gives at least one byte or an error; the end of the stream is
// platform::ErrEOF. Write writes every byte or fails. A deadline that passes
// makes the waiting call fail with platform::net::ErrTimeout, on every
// implementation, so callers test for a time-out one way.
//
// A deadline is a moment of the connection's own clock (DeadlineClock), so a
// test that gives it a fake clock moves its deadlines by hand.
//
// Thread-safety: one reader; writers may come from several tasks at once and
// each write reaches the stream whole; Close and the deadline setters may be
// called from any task, and Close ends a blocked Read.
// Lifetime: the clock must outlive the connection.
// Errors: platform::net::ErrTimeout past a deadline, platform::net::ErrClosed
// after Close, the connection's own errors otherwise.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/net/ip.h"
#include "platform/net/tcp.h"

namespace brivanta::reolink {

// A moment of the connection's clock; none means no deadline.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

class NetConn {
 public:
  virtual ~NetConn() = default;
  [[nodiscard]] virtual platform::Result<std::size_t> Read(std::span<std::uint8_t> buf) = 0;
  [[nodiscard]] virtual platform::Result<std::size_t> Write(std::span<const std::uint8_t> data) = 0;
  virtual platform::Result<void> Close() = 0;
  [[nodiscard]] virtual platform::net::Addr LocalAddr() const = 0;
  [[nodiscard]] virtual platform::net::Addr RemoteAddr() const = 0;
  // Read and write deadline together.
  virtual void SetDeadline(Deadline d) = 0;
  virtual void SetReadDeadline(Deadline d) = 0;
  virtual void SetWriteDeadline(Deadline d) = 0;
  // The clock the deadlines are moments of.
  [[nodiscard]] virtual platform::Clock& DeadlineClock() = 0;
};

// Wraps a connected TCP stream whose deadlines are moments of clock (null:
// platform::SystemClock()).
[[nodiscard]] std::unique_ptr<NetConn> WrapTCP(std::unique_ptr<platform::net::Conn> c,
                                               platform::Clock* clock = nullptr);

// Reads until buf is full (ErrUnexpectedEOF when the stream ends part-way).
[[nodiscard]] platform::Result<void> ReadFull(NetConn& c, std::span<std::uint8_t> buf);

}  // namespace brivanta::reolink
