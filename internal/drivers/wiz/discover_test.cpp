#include "internal/drivers/wiz/discover.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "internal/drivers/wiz/proto.h"
#include "internal/drivers/wiz/testing/fake_wiz.h"
#include "platform/net/socket.h"
#include "platform/net/testnet.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::wiz {
namespace {

using namespace std::chrono_literals;
using platform::net::Addr;
using platform::net::IP;

// Hands its reader the datagrams it is given, in order, then the datagrams
// of a real socket when it has one (else waits for the reader's context);
// tells a waiting test how many it has handed out.
class scriptedConn final : public platform::net::PacketConn {
 public:
  struct datagram {
    std::string text;
    Addr from;
  };
  std::deque<datagram> script;
  std::optional<platform::Error> endWith;    // after the script; none: wait for the context
  platform::net::PacketConn* real = nullptr;  // after the script, when set
  std::vector<std::pair<std::string, Addr>> sent;

  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context& ctx, std::span<std::uint8_t> buf,
                                                     platform::net::Deadline d) override {
    if (!script.empty()) {
      datagram g = std::move(script.front());
      script.pop_front();
      const std::size_t n = std::min(g.text.size(), buf.size());
      std::copy_n(g.text.begin(), n, buf.begin());
      counted();
      return platform::net::Datagram{n, g.from};
    }
    if (endWith) return platform::Fail(*endWith);
    if (real != nullptr) {
      auto got = real->ReadFrom(ctx, buf, d);
      if (got) counted();
      return got;
    }
    ctx.Wait();
    return platform::Fail(*ctx.Err());
  }
  platform::Result<void> WriteTo(const platform::Context& ctx, std::span<const std::uint8_t> data, const Addr& to,
                                 platform::net::Deadline d) override {
    sent.emplace_back(std::string(data.begin(), data.end()), to);
    if (real != nullptr) return real->WriteTo(ctx, data, to, d);
    return {};
  }
  platform::Result<void> Close() override { return {}; }
  Addr LocalAddr() const override { return Addr{IP::V4(127, 0, 0, 1), 40000}; }

  // Waits (bounded) until n datagrams were read.
  bool WaitForReads(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return reads_ >= n; });
  }

 private:
  void counted() {
    {
      std::lock_guard lk(mu_);
      ++reads_;
    }
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  int reads_ = 0;
};

TEST(WizDiscover, KeepsOneAnswerPerMACAddress) {
  const Addr a{IP::V4(192, 0, 2, 40), 38899}, b{IP::V4(192, 0, 2, 41), 38899};
  const std::string v4in6 = "::ffff:192.0.2.42";
  scriptedConn conn;
  conn.endWith = platform::net::ErrTimeout;
  conn.script = {
      {R"({"method":"registration","env":"pro","result":{"mac":"a8bb50d2c1f0","success":true}})", a},
      {R"({"method":"registration","result":{"mac":"A8:BB:50:D2:C1:F0"}})", b},          // the same device again
      {R"({"method":"getPilot","result":{"mac":"a8bb50000002","state":true}})", b},      // getPilot counts too
      {R"({"method":"registration","error":{"code":-1,"message":"x"},"result":{"mac":"a8bb50000003"}})", b},
      {R"({"method":"setPilot","result":{"mac":"a8bb50000004"}})", b},                    // another method
      {R"({"method":"registration","result":{"success":true}})", b},                       // no "mac"
      {R"({"method":"registration","result":{"mac":"not-a-mac"}})", b},
      {R"({"method":"registration","result":["a8bb50000005"]})", b},
      {"not json", b},
      {R"({"method":"registration","result":{"mac":"a8bb50000006"}})", Addr{*IP::Parse(v4in6), 38899}},
  };
  auto got = Discover(platform::Context::Background(), conn, kBroadcast, 3s);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<Found>{{"192.0.2.40", "a8bb50d2c1f0"},
                                      {"192.0.2.41", "a8bb50000002"},
                                      {"192.0.2.42", "a8bb50000006"}}));
  ASSERT_EQ(conn.sent.size(), 1u);
  EXPECT_EQ(conn.sent[0].first, registrationMessage());
  EXPECT_EQ(conn.sent[0].second.String(), "255.255.255.255:38899");
}

TEST(WizDiscover, EndsWithTheWaitOrTheContext) {
  const auto ctx = platform::Context::Background();
  {
    // The wait on the clock ends it with what was found.
    platform::testing::FakeClock clock;
    scriptedConn conn;
    conn.script = {{R"({"method":"registration","result":{"mac":"a8bb50d2c1f0"}})", Addr{IP::V4(192, 0, 2, 40), 1}}};
    platform::Result<std::vector<Found>> got;
    platform::TaskGroup tasks;
    (void)tasks.Go("discover", [&] { got = Discover(ctx, conn, kBroadcast, 3s, &clock); });
    ASSERT_TRUE(clock.WaitForTimers(1));
    ASSERT_TRUE(conn.WaitForReads(1));
    EXPECT_TRUE(clock.DueIn(3s));
    clock.Advance(3s);
    tasks.Wait();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->size(), 1u);
  }
  {
    // So does the end of the caller's context.
    scriptedConn conn;
    auto [c, cancel] = platform::WithCancel(ctx);
    cancel();
    auto got = Discover(c, conn, kBroadcast, 3s);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_TRUE(got->empty());
  }
  {
    // Another read error is the search's error.
    scriptedConn conn;
    conn.endWith = platform::Error("read udp: network is down");
    auto got = Discover(ctx, conn, kBroadcast, 3s);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "read udp: network is down");
  }
  scriptedConn conn;
  auto bad = Discover(ctx, conn, "[::1]:38899", 3s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "wiz: [::1]:38899 is no IPv4 address and port");
  EXPECT_TRUE(conn.sent.empty());
}

TEST(WizDiscover, FindsADeviceByBroadcastOnAPrivateNetwork) {
  auto net = platform::net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  // A home network's default route, which the limited broadcast follows.
  ASSERT_TRUE(platform::net::RunCommand({"ip", "-n", (*net)->Namespace(platform::net::TestNetwork::kA), "route", "add",
                                         "default", "dev", "va"}));
  testing::FakeWiz bulb({.MAC = "a8bb50d2c1f0"});
  std::unique_ptr<testing::FakeWizServer> srv;
  (*net)->Run(platform::net::TestNetwork::kB, [&] {
    auto s = testing::FakeWizServer::Listen(bulb, Addr{IP::V4Any(), kPort});
    ASSERT_TRUE(s) << s.error().Text();
    srv = std::move(*s);
  });
  ASSERT_TRUE(srv);
  platform::Result<std::vector<Found>> got;
  (*net)->Run(platform::net::TestNetwork::kA, [&] {
    auto sock = platform::net::UDPConn::Listen(Addr{IP::V4Any(), 0});
    ASSERT_TRUE(sock) << sock.error().Text();
    ASSERT_TRUE((*sock)->SetBroadcast(true));
    platform::testing::FakeClock clock;
    scriptedConn conn;
    conn.real = sock->get();
    platform::TaskGroup tasks;
    (void)tasks.Go("discover",
                   [&] { got = Discover(platform::Context::Background(), conn, kBroadcast, 3s, &clock); });
    ASSERT_TRUE(conn.WaitForReads(1)) << "the fake's answer";
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(3s);
    tasks.Wait();
    (void)(*sock)->Close();
  });
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<Found>{{"192.0.2.2", "a8bb50d2c1f0"}}));
  EXPECT_EQ(bulb.Requests(), (std::vector<std::string>{registrationMessage()}));
}

}  // namespace
}  // namespace brivanta::drivers::wiz
