/*
 * Stands in for a UDP socket in tests: the code under test reads and writes, while the test
 * injects datagrams, looks at what was sent, or makes writes fail. One mutex guards the queues and
 * flags, and one condition variable wakes blocked reads and WaitSent. Read deadlines run on the
 * fake clock, whereas WaitSent waits in real time.
 */
#pragma once
// Test doubles: a packet connection whose reads wait on injected datagrams
// and on the fake clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/net/udp.h"
#include "platform/testing/fake_clock.h"

namespace tandrel::mdns::testing {

using namespace std::chrono_literals;

using FakeClock = platform::testing::FakeClock;

struct Sent {
  std::vector<std::uint8_t> data;
  platform::net::Addr to;
  platform::Clock::Time at;
  platform::net::Deadline deadline;
};

class FakeConn final : public platform::net::PacketConn {
 public:
  FakeConn(FakeClock& clock, platform::net::Addr local) : clock_(clock), local_(std::move(local)) {}

  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context& ctx, std::span<std::uint8_t> buf,
                                                     platform::net::Deadline deadline) override {
    std::unique_lock lk(mu_);
    // Numbers this read, so that a timer left from an earlier read cannot end a later one. The
    // first read gets 1, so the initial timed_out_ of 0 matches no read.
    const std::uint64_t seq = ++read_seq_;
    platform::Clock::Timer stop;
    if (deadline) {
      // A deadline already reached fails at once, even when a datagram is waiting.
      if (clock_.Now() >= *deadline) return platform::Fail(platform::net::ErrTimeout);
      lk.unlock();
      stop = clock_.AfterFunc(*deadline - clock_.Now(), [this, seq] {
        std::lock_guard l(mu_);
        timed_out_ = seq;
        cv_.notify_all();
      });
      lk.lock();
    }
    // Registered without the lock: a context that has already ended runs
    // the callback at once.
    lk.unlock();
    const auto id = ctx.OnDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    lk.lock();
    cv_.wait(lk, [&] { return !inbox_.empty() || closed_ || timed_out_ == seq || ctx.Done(); });
    // mu_ is released before the timer and the callback are stopped, as both of them lock it.
    lk.unlock();
    stop.Stop();
    ctx.StopCallback(id);
    lk.lock();
    // Closing wins over an ended context, and both win over a queued datagram; a datagram wins
    // over a timeout.
    if (closed_) return platform::Fail(platform::net::ErrClosed);
    if (ctx.Done()) return platform::Fail(*ctx.Err());
    if (inbox_.empty()) return platform::Fail(platform::net::ErrTimeout);
    auto [data, from] = std::move(inbox_.front());
    inbox_.pop_front();
    // A datagram longer than buf is cut: 5 bytes read into a 3-byte buffer give a size of 3, and
    // the other 2 are lost.
    const std::size_t n = std::min(buf.size(), data.size());
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n), buf.begin());
    return platform::net::Datagram{n, from};
  }

  platform::Result<void> WriteTo(const platform::Context&, std::span<const std::uint8_t> data,
                                 const platform::net::Addr& to, platform::net::Deadline deadline) override {
    std::lock_guard lk(mu_);
    if (closed_) return platform::Fail(platform::net::ErrClosed);
    // Recorded before the failure check, so a test also sees the writes that FailWrites makes
    // fail.
    sent_.push_back({{data.begin(), data.end()}, to, clock_.Now(), deadline});
    cv_.notify_all();
    if (fail_writes_) return platform::Fail("write udp: no route to host");
    return {};
  }

  platform::Result<void> Close() override {
    std::lock_guard lk(mu_);
    if (closed_) return platform::Fail(platform::net::ErrClosed);
    closed_ = true;
    cv_.notify_all();
    return {};
  }

  platform::net::Addr LocalAddr() const override { return local_; }

  void Inject(std::vector<std::uint8_t> data, platform::net::Addr from) {
    std::lock_guard lk(mu_);
    inbox_.emplace_back(std::move(data), std::move(from));
    cv_.notify_all();
  }
  // Waits (for real, at most 10 s) until n datagrams were sent.
  std::vector<Sent> WaitSent(std::size_t n) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, 10s, [&] { return sent_.size() >= n; })) {
      ADD_FAILURE() << "timed out waiting for " << n << " sent datagrams, have " << sent_.size();
    }
    // Also returned after a timeout, so the result may hold fewer than n entries.
    return sent_;
  }
  // Copies the whole history; nothing is removed.
  std::vector<Sent> Taken() {
    std::lock_guard lk(mu_);
    return sent_;
  }
  bool Closed() {
    std::lock_guard lk(mu_);
    return closed_;
  }
  void FailWrites() {
    std::lock_guard lk(mu_);
    fail_writes_ = true;
  }

 private:
  FakeClock& clock_;
  const platform::net::Addr local_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::vector<std::uint8_t>, platform::net::Addr>> inbox_;
  std::vector<Sent> sent_;
  bool closed_ = false;
  bool fail_writes_ = false;
  std::uint64_t read_seq_ = 0;
  std::uint64_t timed_out_ = 0;
};

}  // namespace tandrel::mdns::testing
