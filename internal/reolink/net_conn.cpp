/*
 * Gives a platform TCP connection the deadlines of NetConn by running each socket call under a
 * context that a timer can cancel. Read and Write copy their deadline under a short lock and let
 * it go before they block, so a setter never waits behind a stalled socket. A new deadline
 * therefore counts from the next call on, not for one already waiting. ReadFull works on any
 * NetConn and repeats Read until the buffer is full.
 */
#include "internal/reolink/net_conn.h"

#include <mutex>

#include "platform/context.h"
#include "platform/net/socket.h"
#include "platform/stream.h"

namespace brivanta::reolink {

namespace {

using platform::Context;
using platform::Fail;
using platform::Result;

class TCPNetConn final : public NetConn {
 public:
  TCPNetConn(std::unique_ptr<platform::net::Conn> c, platform::Clock& clock) : c_(std::move(c)), clock_(clock) {}
  ~TCPNetConn() override { (void)c_->Close(); }

  Result<std::size_t> Read(std::span<std::uint8_t> buf) override {
    Deadline d;
    {
      std::lock_guard lk(mu_);
      d = read_;
    }
    return withDeadline(d, [&](const Context& ctx) { return c_->Read(ctx, buf); });
  }

  Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    // One write at a time, so two writers never interleave their bytes.
    std::lock_guard wl(write_mu_);
    // Copied only once write_mu_ is held, so a writer that queued behind another uses the deadline
    // in force when its turn comes.
    Deadline d;
    {
      std::lock_guard lk(mu_);
      d = write_;
    }
    return withDeadline(d, [&](const Context& ctx) { return c_->Write(ctx, data); });
  }

  Result<void> Close() override { return c_->Close(); }
  platform::net::Addr LocalAddr() const override { return c_->LocalAddr(); }
  platform::net::Addr RemoteAddr() const override { return c_->RemoteAddr(); }

  void SetDeadline(Deadline d) override {
    std::lock_guard lk(mu_);
    read_ = d;
    write_ = d;
  }
  void SetReadDeadline(Deadline d) override {
    std::lock_guard lk(mu_);
    read_ = d;
  }
  void SetWriteDeadline(Deadline d) override {
    std::lock_guard lk(mu_);
    write_ = d;
  }
  platform::Clock& DeadlineClock() override { return clock_; }

 private:
  template <typename F>
  Result<std::size_t> withDeadline(Deadline d, F&& op) {
    if (!d) return op(Context::Background());
    // With a deadline at 10 s and the clock at 7 s the timer gets 3 s; at 10 s or later the call
    // fails without touching the socket.
    const auto left = *d - clock_.Now();
    if (left <= platform::Clock::Duration::zero()) return Fail(platform::net::ErrTimeout);
    // The deadline is a moment of clock_, so its timer ends the operation:
    // nothing else cancels this context.
    auto [ctx, cancel] = platform::WithCancel(Context::Background());
    platform::Clock::Timer passed = clock_.AfterFunc(left, cancel);
    auto r = op(ctx);
    passed.Stop();
    cancel();
    // While op runs only the timer can cancel ctx, so ErrCanceled here means the deadline passed.
    // A result that arrived just as the timer fired is kept.
    if (!r && platform::Is(r.error(), platform::ErrCanceled)) return Fail(platform::net::ErrTimeout);
    return r;
  }

  // Fixed after construction.
  const std::unique_ptr<platform::net::Conn> c_;
  platform::Clock& clock_;
  std::mutex write_mu_;  // taken before mu_
  std::mutex mu_;
  // Guarded by mu_.
  Deadline read_;
  Deadline write_;
};

}  // namespace

std::unique_ptr<NetConn> WrapTCP(std::unique_ptr<platform::net::Conn> c, platform::Clock* clock) {
  return std::make_unique<TCPNetConn>(std::move(c), clock != nullptr ? *clock : platform::SystemClock());
}

Result<void> ReadFull(NetConn& c, std::span<std::uint8_t> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    auto n = c.Read(buf.subspan(got));
    if (!n) {
      // If 20 bytes are wanted and the stream ends after 8, that is ErrUnexpectedEOF; an end
      // before the first byte stays ErrEOF, so callers can tell a finished stream from a cut one.
      // An empty buf succeeds without reading.
      if (got > 0 && platform::Is(n.error(), platform::ErrEOF)) return Fail(platform::ErrUnexpectedEOF);
      return Fail(n.error());
    }
    got += *n;
  }
  return {};
}

}  // namespace brivanta::reolink
