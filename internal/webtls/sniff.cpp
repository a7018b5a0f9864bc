#include "internal/webtls/sniff.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "internal/webtls/tls_conn.h"
#include "platform/net/first_byte.h"

namespace brivanta::webtls {

using platform::Context;
using platform::Fail;
using platform::Result;

namespace {

constexpr std::uint8_t kHandshakeRecord = 0x16;
constexpr std::size_t kPeekBuffer = 4096;
constexpr std::chrono::seconds kReadAhead{5};

// A connection whose first bytes were read ahead; Read gives them again.
class Peeked final : public Conn {
 public:
  Peeked(std::unique_ptr<Conn> inner, std::vector<std::uint8_t> ahead)
      : inner_(std::move(inner)), ahead_(std::move(ahead)) {}

  Result<std::size_t> Read(const Context& ctx, std::span<std::uint8_t> buf) override {
    {
      std::lock_guard lk(mu_);
      if (pos_ < ahead_.size()) {
        const std::size_t n = std::min(buf.size(), ahead_.size() - pos_);
        std::memcpy(buf.data(), ahead_.data() + pos_, n);
        pos_ += n;
        return n;
      }
    }
    return inner_->Read(ctx, buf);
  }
  Result<std::size_t> Write(const Context& ctx, std::span<const std::uint8_t> data) override {
    return inner_->Write(ctx, data);
  }
  Result<void> Close() override { return inner_->Close(); }
  platform::net::Addr LocalAddr() const override { return inner_->LocalAddr(); }
  platform::net::Addr RemoteAddr() const override { return inner_->RemoteAddr(); }
  void Keep() override { inner_->Keep(); }
  void Spare(bool on) override { inner_->Spare(on); }
  Result<void> Shutdown() override { return inner_->Shutdown(); }

 private:
  const std::unique_ptr<Conn> inner_;
  std::mutex mu_;
  // Guarded by mu_.
  std::vector<std::uint8_t> ahead_;
  std::size_t pos_ = 0;
};

// A connection's first byte, looked at where it lies in the system's
// buffer and left there; or kGone when the connection ended or failed
// instead, kUnseen when it has no descriptor to look through (it buffers
// bytes of its own) or, wrongly, nothing arrived yet.
constexpr int kGone = -1;
constexpr int kUnseen = -2;
int FirstByteOf(const Conn& c) {
  const int fd = c.PollFd();
  if (fd < 0) return kUnseen;
  std::uint8_t b = 0;
  const auto got = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 1) return b;
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return kUnseen;
  return kGone;
}

// Sorts what the first-byte wait hands out. Accept reads the bytes that
// are already there, so it never waits on a client.
class Sniffer final : public Listener {
 public:
  Sniffer(std::unique_ptr<platform::net::FirstByteListener> waiting, ServerConfig cfg)
      : waiting_(std::move(waiting)), cfg_(std::move(cfg)) {}

  Result<std::unique_ptr<Conn>> Accept(const Context& ctx) override {
    for (;;) {
      auto conn = waiting_->Accept(ctx);
      if (!conn) return conn;
      // Most often the byte is looked at in place: no read, no copy of it,
      // and no timer for a read that cannot wait.
      const int first = FirstByteOf(**conn);
      if (first == kGone) {
        (void)(*conn)->Close();
        continue;
      }
      if (first != kUnseen) return sorted(std::move(*conn), first);
      std::vector<std::uint8_t> ahead(kPeekBuffer);
      // The bytes have arrived; the bound only guards against a system that
      // said so wrongly.
      auto [now, cancel] = platform::WithTimeout(ctx, kReadAhead);
      auto n = (*conn)->Read(now, ahead);
      cancel();
      if (!n || *n == 0) {
        (void)(*conn)->Close();
        continue;
      }
      ahead.resize(*n);
      const bool tls = ahead[0] == kHandshakeRecord;
      std::unique_ptr<Conn> ready = std::make_unique<Peeked>(std::move(*conn), std::move(ahead));
      if (tls) ready = ServerTLS(std::move(ready), cfg_);
      return ready;
    }
  }

  Result<void> Close() override { return waiting_->Close(); }
  platform::net::Addr Addr() const override { return waiting_->Addr(); }

  // The first-byte wait's tasks hand the taker what they sort there; a
  // connection whose byte they cannot look at in place goes to Accept.
  bool HandTo(platform::net::Taker* taker) override {
    // Waits for a hand-off in progress before the taker changes.
    (void)waiting_->HandTo(nullptr);
    sorter_.next = taker;
    return waiting_->HandTo(taker != nullptr ? &sorter_ : nullptr);
  }

 private:
  // A TLS connection for a handshake record, else the connection as it is.
  std::unique_ptr<Conn> sorted(std::unique_ptr<Conn> c, int first) const {
    if (first == kHandshakeRecord) return ServerTLS(std::move(c), cfg_);
    return c;
  }

  struct Sorter final : platform::net::Taker {
    explicit Sorter(const Sniffer& s) : sniffer(s) {}
    bool Room() override { return next->Room(); }
    std::unique_ptr<Conn> Take(std::unique_ptr<Conn> c) override {
      const int first = FirstByteOf(*c);
      if (first == kUnseen) return c;
      if (first == kGone) {
        (void)c->Close();
        return nullptr;
      }
      // Sorted, it cannot go back to Accept, which would sort it again.
      if (auto back = next->Take(sniffer.sorted(std::move(c), first))) (void)back->Close();
      return nullptr;
    }
    const Sniffer& sniffer;
    platform::net::Taker* next = nullptr;  // set while no hand-off runs
  };

  // Fixed after construction.
  const std::unique_ptr<platform::net::FirstByteListener> waiting_;
  const ServerConfig cfg_;
  Sorter sorter_{*this};
};

}  // namespace

Result<std::unique_ptr<Listener>> Sniff(std::unique_ptr<Listener> inner, const ServerConfig& cfg,
                                       std::chrono::milliseconds first_byte_wait, platform::Clock* clock) {
  auto waiting = platform::net::AwaitFirstByte(std::move(inner), first_byte_wait, clock);
  if (!waiting) return Fail(platform::Wrap(waiting.error(), "webtls"));
  return std::unique_ptr<Listener>(new Sniffer(std::move(*waiting), cfg));
}

}  // namespace brivanta::webtls
