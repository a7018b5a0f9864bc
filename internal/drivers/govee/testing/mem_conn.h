#pragma once
// The hub's socket in memory, for tests: the test hands it datagrams with
// the sender it likes (Deliver) and reads what the hub sent (WaitSent).
//
// Thread-safety: every method may be called from any task.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chan.h"
#include "platform/net/socket.h"
#include "platform/net/udp.h"

namespace brivanta::drivers::govee::testing {

using namespace std::chrono_literals;
using platform::net::Addr;
using platform::net::IP;

class memConn final : public platform::net::PacketConn {
 public:
  struct datagram {
    std::string text;
    Addr peer;
  };
  platform::Chan<datagram> in{256};

  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context& ctx, std::span<std::uint8_t> buf,
                                                     platform::net::Deadline) override {
    auto [c, cancel] = platform::WithCancel(ctx);
    {
      std::lock_guard lk(mu_);
      if (closed_) return platform::Fail(platform::net::ErrClosed);
      cancelRead_ = cancel;
    }
    auto d = in.Recv(c);
    if (!d) {
      std::lock_guard lk(mu_);
      if (closed_) return platform::Fail(platform::net::ErrClosed);
      return platform::Fail(d.error());
    }
    const std::size_t n = std::min(d->text.size(), buf.size());
    std::copy_n(d->text.begin(), n, buf.begin());
    return platform::net::Datagram{n, d->peer};
  }
  platform::Result<void> WriteTo(const platform::Context&, std::span<const std::uint8_t> data, const Addr& to,
                                 platform::net::Deadline) override {
    std::lock_guard lk(mu_);
    sent_.push_back({std::string(data.begin(), data.end()), to});
    cv_.notify_all();
    return {};
  }
  platform::Result<void> Close() override {
    std::lock_guard lk(mu_);
    closed_ = true;
    if (cancelRead_) cancelRead_();
    return {};
  }
  Addr LocalAddr() const override { return Addr{IP::V4Any(), 4002}; }

  void Deliver(std::string text, const char* from) {
    ASSERT_TRUE(in.TrySend({std::move(text), *Addr::Parse(from)}));
  }
  // Waits (bounded) until n datagrams were sent.
  std::vector<datagram> WaitSent(std::size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, 10s, [&] { return sent_.size() >= n; });
    return sent_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<datagram> sent_;
  bool closed_ = false;
  platform::CancelFunc cancelRead_;
};

}  // namespace brivanta::drivers::govee::testing
