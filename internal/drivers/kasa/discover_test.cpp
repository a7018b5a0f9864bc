#include "internal/drivers/kasa/discover.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

#include "internal/drivers/kasa/testing/fake_device.h"
#include "platform/net/socket.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::kasa {
namespace {

using namespace std::chrono_literals;
using platform::net::Addr;
using platform::net::IP;

// A socket that hands out the datagrams it is given, in order, and then
// waits for its reader's context to end (or ends with a given error).
class scriptedConn final : public platform::net::PacketConn {
 public:
  struct datagram {
    std::vector<std::uint8_t> bytes;
    Addr from;
  };
  std::deque<datagram> script;
  std::optional<platform::Error> endWith;  // none: wait for the context
  std::vector<std::pair<std::vector<std::uint8_t>, Addr>> sent;

  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context& ctx, std::span<std::uint8_t> buf,
                                                          platform::net::Deadline) override {
    if (!script.empty()) {
      datagram d = std::move(script.front());
      script.pop_front();
      const std::size_t n = std::min(d.bytes.size(), buf.size());
      std::copy_n(d.bytes.begin(), n, buf.begin());
      return platform::net::Datagram{n, d.from};
    }
    if (endWith) return platform::Fail(*endWith);
    {
      std::lock_guard lk(mu);
      waiting = true;
    }
    cv.notify_all();
    (void)ctx.Wait(std::chrono::hours(1));
    return platform::Fail(*ctx.Err());
  }
  platform::Result<void> WriteTo(const platform::Context&, std::span<const std::uint8_t> data, const Addr& to,
                                      platform::net::Deadline) override {
    sent.emplace_back(std::vector<std::uint8_t>(data.begin(), data.end()), to);
    return {};
  }
  platform::Result<void> Close() override { return {}; }
  Addr LocalAddr() const override { return Addr{IP::V4(127, 0, 0, 1), 40000}; }

  // Waits (bounded) until a read is left waiting for its context.
  bool WaitForReader() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [this] { return waiting; });
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false;
};

std::vector<std::uint8_t> answerOf(testing::FakeDevice& d) { return Scramble(d.SysInfoJSON()); }

TEST(KasaDiscover, KeepsTheFirstAnswerOfEachDeviceItCanShow) {
  testing::FakeDevice plug({.DeviceID = "P1", .Kind = "outlet", .Alias = "Lamp"});
  testing::FakeDevice strip({.DeviceID = "S1", .Kind = "strip", .Alias = "Desk", .Sockets = {"A", "B", "C"}});
  testing::FakeDevice bulb({.DeviceID = "B1", .Kind = "bulb"});
  testing::FakeDevice noID({.DeviceID = "", .Kind = "outlet"});
  const Addr a{IP::V4(192, 0, 2, 30), 9999}, b{IP::V4(192, 0, 2, 31), 9999};
  scriptedConn conn;
  conn.endWith = platform::net::ErrTimeout;
  conn.script = {
      {answerOf(plug), a},
      {Scramble("not json"), b},
      {answerOf(bulb), b},
      {Scramble(R"({"system":{}})"), b},
      {answerOf(noID), b},
      {answerOf(strip), b},
      {answerOf(plug), b},  // the same device again, from elsewhere
  };
  auto got = Discover(platform::Context::Background(), conn, "255.255.255.255:9999", 3s);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].IP, "192.0.2.30");
  EXPECT_EQ((*got)[0].Info.Alias, "Lamp");
  EXPECT_EQ((*got)[1].IP, "192.0.2.31");
  EXPECT_EQ((*got)[1].Info.Kind(), "strip");
  EXPECT_EQ((*got)[1].Info.Children.size(), 3u);

  // One datagram, the scrambled request without a length.
  ASSERT_EQ(conn.sent.size(), 1u);
  EXPECT_EQ(conn.sent[0].first, Scramble(R"({"system":{"get_sysinfo":{}}})"));
  EXPECT_EQ(conn.sent[0].second.String(), "255.255.255.255:9999");
}

TEST(KasaDiscover, TheWaitEndsOnTheClock) {
  testing::FakeDevice plug({.DeviceID = "P1", .Kind = "outlet"});
  platform::testing::FakeClock clock;
  scriptedConn conn;
  conn.script = {{answerOf(plug), Addr{IP::V4(192, 0, 2, 30), 9999}}};
  platform::Result<std::vector<Found>> got;
  platform::TaskGroup tasks;
  (void)tasks.Go("discover", [&] { got = Discover(platform::Context::Background(), conn, "255.255.255.255:9999", 3s, &clock); });
  ASSERT_TRUE(conn.WaitForReader());
  ASSERT_TRUE(clock.DueIn(3s));
  clock.Advance(3s);
  tasks.Wait();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->size(), 1u);
}

TEST(KasaDiscover, Failures) {
  scriptedConn conn;
  auto bad = Discover(platform::Context::Background(), conn, "[::1]:9999", 3s);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(conn.sent.empty());

  // The caller's deadline ends the search as the wait does.
  testing::FakeDevice plug({.DeviceID = "P1", .Kind = "outlet"});
  conn.script = {{answerOf(plug), Addr{IP::V4(192, 0, 2, 30), 9999}}};
  auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), 1ms);
  auto late = Discover(ctx, conn, "255.255.255.255:9999", 1h);
  cancel();
  ASSERT_TRUE(late) << late.error().Text();
  EXPECT_EQ(late->size(), 1u);

  // Another read error is the search's.
  conn.endWith = platform::Error::Sentinel("read udp: connection refused");
  auto broken = Discover(platform::Context::Background(), conn, "255.255.255.255:9999", 3s);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().Text(), "read udp: connection refused");
}

// A real socket that tells how many datagrams its reader has taken.
class countingConn final : public platform::net::PacketConn {
 public:
  explicit countingConn(platform::net::UDPConn& c) : c_(c) {}
  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context& ctx, std::span<std::uint8_t> buf,
                                                          platform::net::Deadline d) override {
    auto got = c_.ReadFrom(ctx, buf, d);
    if (got) {
      std::lock_guard lk(mu_);
      ++read_;
      cv_.notify_all();
    }
    return got;
  }
  platform::Result<void> WriteTo(const platform::Context& ctx, std::span<const std::uint8_t> data,
                                      const Addr& to, platform::net::Deadline d) override {
    return c_.WriteTo(ctx, data, to, d);
  }
  platform::Result<void> Close() override { return c_.Close(); }
  Addr LocalAddr() const override { return c_.LocalAddr(); }
  bool WaitForReads(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return read_ >= n; });
  }

 private:
  platform::net::UDPConn& c_;
  std::mutex mu_;
  std::condition_variable cv_;
  int read_ = 0;
};

// The real socket path: a responder on loopback answers for two devices,
// each from an address of its own.
TEST(KasaDiscover, OverUDP) {
  testing::FakeDevice plug({.DeviceID = "P1", .Kind = "outlet", .Alias = "Lamp"});
  testing::FakeDevice dimmer({.DeviceID = "D1", .Kind = "dimmer", .Alias = "Hall"});
  auto r = testing::FakeResponder::Listen(Addr{IP::V4(127, 0, 0, 1), 0},
                                          {{&plug, IP::V4(127, 0, 0, 2)}, {&dimmer, IP::V4(127, 0, 0, 3)}});
  ASSERT_TRUE(r) << r.error().Text();
  auto udp = platform::net::UDPConn::Listen(Addr{IP::V4(127, 0, 0, 1), 0});
  ASSERT_TRUE(udp);
  countingConn conn(**udp);
  platform::testing::FakeClock clock;
  platform::Result<std::vector<Found>> got;
  platform::TaskGroup tasks;
  (void)tasks.Go("discover", [&] { got = Discover(platform::Context::Background(), conn, (*r)->Addr().String(), 3s, &clock); });
  // The wait ends only once both answers are read.
  ASSERT_TRUE(conn.WaitForReads(2));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(3s);
  tasks.Wait();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  std::set<std::string> ips{(*got)[0].IP, (*got)[1].IP};
  EXPECT_EQ(ips, (std::set<std::string>{"127.0.0.2", "127.0.0.3"}));
}

}  // namespace
}  // namespace brivanta::drivers::kasa
