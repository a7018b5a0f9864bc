#include "internal/drivers/lifx/discover.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "internal/drivers/lifx/fake_bulb_test.h"
#include "internal/drivers/lifx/proto.h"
#include "platform/net/socket.h"
#include "platform/net/testnet.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::lifx {
namespace {

using namespace std::chrono_literals;
using platform::net::Addr;
using platform::net::IP;

// A socket that answers the first packet sent with the datagrams made from
// its source, then ends with ErrTimeout.
class answeringConn final : public platform::net::PacketConn {
 public:
  using answers = std::function<std::vector<std::pair<std::vector<std::uint8_t>, Addr>>(std::uint32_t source)>;
  explicit answeringConn(answers a) : make_(std::move(a)) {}
  std::vector<std::pair<std::vector<std::uint8_t>, Addr>> sent;

  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context&, std::span<std::uint8_t> buf,
                                                     platform::net::Deadline) override {
    if (queue_.empty()) return platform::Fail(platform::net::ErrTimeout);
    auto [bytes, from] = std::move(queue_.front());
    queue_.pop_front();
    const std::size_t n = std::min(bytes.size(), buf.size());
    std::copy_n(bytes.begin(), n, buf.begin());
    return platform::net::Datagram{n, from};
  }
  platform::Result<void> WriteTo(const platform::Context&, std::span<const std::uint8_t> data, const Addr& to,
                                 platform::net::Deadline) override {
    sent.emplace_back(std::vector<std::uint8_t>(data.begin(), data.end()), to);
    auto d = Decode(data);
    if (d) {
      for (auto& a : make_(d->Header.Source)) queue_.push_back(std::move(a));
    }
    return {};
  }
  platform::Result<void> Close() override { return {}; }
  Addr LocalAddr() const override { return Addr{IP::V4(127, 0, 0, 1), 40000}; }

 private:
  answers make_;
  std::deque<std::pair<std::vector<std::uint8_t>, Addr>> queue_;
};

std::vector<std::uint8_t> stateService(std::uint32_t source, Target mac, std::uint8_t service, std::uint32_t port,
                                       std::size_t size = 5) {
  std::vector<std::uint8_t> p = {service, static_cast<std::uint8_t>(port), static_cast<std::uint8_t>(port >> 8),
                                 static_cast<std::uint8_t>(port >> 16), static_cast<std::uint8_t>(port >> 24)};
  p.resize(size);
  return Packet({.Source = source, .Target = mac, .Type = kStateService}, p);
}

TEST(LIFXDiscover, ListsEachUDPBulbOnce) {
  const Target a{0xd0, 0x73, 0xd5, 0, 0, 1, 0, 0}, b{0xd0, 0x73, 0xd5, 0, 0, 2, 0, 0};
  const Addr fromA{IP::V4(192, 0, 2, 10), 56700}, fromB{IP::V4(192, 0, 2, 11), 56700};
  answeringConn conn([&](std::uint32_t src) -> std::vector<std::pair<std::vector<std::uint8_t>, Addr>> {
    return {
        {stateService(src, a, 1, 56700), fromA},
        {stateService(src, Target{}, 1, 56700), fromA},           // target all zero
        {stateService(src, b, 5, 56700), fromB},                  // not the UDP service
        {stateService(src, b, 1, 0), fromB},                      // port 0
        {stateService(src, b, 1, 70000), fromB},                  // port past 65535
        {stateService(src, b, 1, 56700, 4), fromB},               // payload of 4 bytes
        {stateService(src + 1, b, 1, 56700), fromB},              // another source
        {Packet({.Source = src, .Target = b, .Type = kLightState}, std::vector<std::uint8_t>(52)), fromB},
        {std::vector<std::uint8_t>(10, 0), fromB},                // not a packet
        {stateService(src, a, 1, 56700), fromB},                  // the first bulb again
        {stateService(src, b, 1, 56701), fromB},
    };
  });
  auto got = Discover(platform::Context::Background(), conn, "255.255.255.255:56700", 3s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<Found>{{"192.0.2.10", "d073d5000001", 56700}, {"192.0.2.11", "d073d5000002", 56701}}));

  // One GetService: tagged, for every device, sequence 0, no reply or ack asked.
  ASSERT_EQ(conn.sent.size(), 1u);
  EXPECT_EQ(conn.sent[0].second.String(), "255.255.255.255:56700");
  auto ask = Decode(conn.sent[0].first);
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->Header, (PacketHeader{.Tagged = true, .Source = ask->Header.Source, .Type = kGetService}));
  EXPECT_GE(ask->Header.Source, 2u);
  EXPECT_TRUE(ask->Payload.empty());

  auto bad = Discover(platform::Context::Background(), conn, "bulb.local:56700", 3s);
  ASSERT_FALSE(bad);
}

// A real socket that tells how many datagrams it has handed to its reader.
class countingConn final : public platform::net::PacketConn {
 public:
  explicit countingConn(std::unique_ptr<platform::net::UDPConn> c) : c_(std::move(c)) {}
  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context& ctx, std::span<std::uint8_t> buf,
                                                     platform::net::Deadline d) override {
    auto got = c_->ReadFrom(ctx, buf, d);
    if (got) {
      std::lock_guard lk(mu_);
      ++read_;
      cv_.notify_all();
    }
    return got;
  }
  platform::Result<void> WriteTo(const platform::Context& ctx, std::span<const std::uint8_t> data, const Addr& to,
                                 platform::net::Deadline d) override {
    return c_->WriteTo(ctx, data, to, d);
  }
  platform::Result<void> Close() override { return c_->Close(); }
  Addr LocalAddr() const override { return c_->LocalAddr(); }
  // Waits (bounded, for a loaded machine) until n datagrams were read.
  bool WaitForReads(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [&] { return read_ >= n; });
  }

 private:
  std::unique_ptr<platform::net::UDPConn> c_;
  std::mutex mu_;
  std::condition_variable cv_;
  int read_ = 0;
};

// The broadcast, between two private network namespaces: the bulb answers
// from its own address and names its port.
TEST(LIFXDiscover, BroadcastInANamespace) {
  auto net = platform::net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  // A route for the limited broadcast, as a home network's default route gives.
  ASSERT_TRUE(platform::net::RunCommand({"ip", "-n", (*net)->Namespace(platform::net::TestNetwork::kA), "route",
                                         "add", "default", "dev", "va"}));
  std::unique_ptr<testing::FakeBulb> bulb;
  (*net)->Run(platform::net::TestNetwork::kB, [&] { bulb = std::make_unique<testing::FakeBulb>(
                                                         Target{0xd0, 0x73, 0xd5, 0, 0, 0x1a, 0, 0}, IP::V4Any()); });
  platform::testing::FakeClock clock;
  platform::Result<std::vector<Found>> got;
  std::shared_ptr<countingConn> counted;
  platform::TaskGroup tasks;
  (*net)->Run(platform::net::TestNetwork::kA, [&] {
    auto conn = platform::net::UDPConn::Listen(Addr{IP::V4Any(), 0});
    ASSERT_TRUE(conn);
    ASSERT_TRUE(setBroadcast(**conn));
    counted = std::make_shared<countingConn>(std::move(*conn));
    (void)tasks.Go("discover", [&] {
      got = Discover(platform::Context::Background(), *counted, "255.255.255.255:" + std::to_string(bulb->Port()),
                     3s, &clock);
    });
  });
  // The listening time ends only once the answer has been read.
  ASSERT_TRUE(clock.WaitForTimers(1));
  ASSERT_TRUE(counted->WaitForReads(1));
  EXPECT_TRUE(clock.DueIn(3s));
  clock.Advance(3s);
  tasks.Wait();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (Found{"192.0.2.2", "d073d500001a", bulb->Port()}));
}

}  // namespace
}  // namespace brivanta::drivers::lifx
