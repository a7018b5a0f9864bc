#include "internal/discover/scan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/net/testnet.h"
#include "platform/net/udp.h"
#include "platform/task.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::discover {
namespace {

using namespace std::chrono_literals;
using platform::net::IP;
using platform::net::TestNetwork;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(SSDPSearch, IsTheFixedDatagram) {
  EXPECT_EQ(SSDPSearch().size(), 94u);
  EXPECT_TRUE(SSDPSearch().starts_with("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"));
}

TEST(ParseSSDP, Table) {
  const IP from = IP::V4(192, 0, 2, 9);
  struct Case {
    const char* name;
    std::string in;
    bool ok;
    const char* server = "";
    const char* st = "";
    const char* usn = "";
  };
  const Case cases[] = {
      {"an answer", "HTTP/1.1 200 OK\r\nServer: Linux UPnP/1.0\r\nST: upnp:rootdevice\r\nUSN: uuid:1::upnp\r\n\r\n", true,
       "Linux UPnP/1.0", "upnp:rootdevice", "uuid:1::upnp"},
      {"lower-case names, first value wins", "HTTP/1.1 200 OK\r\nserver: a\r\nst:b\r\nusn:  c \r\nSERVER: d\r\n\r\n", true,
       "a", "b", "c"},
      {"missing headers are empty", "HTTP/1.0 200 OK\r\nCache-Control: max-age=1800\r\n\r\nbody", true},
      {"bare line ends", "HTTP/1.1 200 OK\nST: x\n\n", true, "", "x"},
      {"status 404", "HTTP/1.1 404 Not Found\r\nST: x\r\n\r\n", false},
      {"a search, not an answer", std::string(SSDPSearch()), false},
      {"a notify", "NOTIFY * HTTP/1.1\r\nNT: x\r\n\r\n", false},
      {"no end of the head", "HTTP/1.1 200 OK\r\nST: x\r\n", false},
      {"a header without a colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", false},
      {"a bad version", "HTTP/x.1 200 OK\r\n\r\n", false},
      {"a short code", "HTTP/1.1 20 OK\r\n\r\n", false},
      {"a long code", "HTTP/1.1 2000 OK\r\n\r\n", false},
      {"empty", "", false},
      {"binary", std::string("\x00\xff\x10\n\n", 5), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseSSDP(bytes(c.in), from);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got->From, from);
    EXPECT_EQ(got->Server, c.server);
    EXPECT_EQ(got->ST, c.st);
    EXPECT_EQ(got->USN, c.usn);
  }
  // Every truncation of an answer is refused or read, never past its end.
  const std::string full = "HTTP/1.1 200 OK\r\nServer: s\r\nST: t\r\nUSN: u\r\n\r\n";
  for (std::size_t n = 0; n < full.size(); ++n) {
    const std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    EXPECT_FALSE(ParseSSDP(cut, from).has_value()) << n;
  }
  EXPECT_TRUE(ParseSSDP(bytes(full), from).has_value());
  // An oversized answer is read no further than a datagram buffer.
  const std::string huge = "HTTP/1.1 200 OK\r\nServer: " + std::string(10000, 'x') + "\r\n\r\n";
  EXPECT_FALSE(ParseSSDP(bytes(huge), from).has_value());
}

TEST(ARP, Empty) { EXPECT_TRUE(ARP().empty()); }

// An SSDP responder on side b: answers every search with garbage, a 404,
// then two good answers; only the first good one may count.
class SSDPTest : public ::testing::Test {
 protected:
  // A socket on b's side that hears the searches sent to the SSDP group.
  static platform::Result<std::unique_ptr<platform::net::UDPConn>> SearchListener() {
    auto conn = platform::net::UDPConn::Listen({IP::V4Any(), 1900}, {.reuse_addr = true});
    if (!conn) return conn;
    auto ifc = platform::net::InterfaceByName("vb");
    if (!ifc) return platform::Fail(ifc.error());
    if (auto j = (*conn)->JoinGroup(IP::V4(239, 255, 255, 250), ifc->index); !j) return platform::Fail(j.error());
    return conn;
  }
  void SetUp() override {
    auto net = TestNetwork::Make();
    if (!net) GTEST_SKIP() << net.error().Text();
    net_ = std::move(*net);
  }
  std::unique_ptr<TestNetwork> net_;
};

TEST_F(SSDPTest, OneAnswerPerAddress) {
  std::atomic<bool> ready{false};
  std::mutex mu;
  platform::CancelFunc answered;  // guarded by mu; called once a search is answered
  auto [life, stop] = platform::WithCancel(platform::Context::Background());
  auto responder = net_->Start(TestNetwork::kB, [&, life = life] {
    auto conn = SearchListener();
    ASSERT_TRUE(conn) << conn.error().Text();
    ready = true;
    std::vector<std::uint8_t> buf(2048);
    for (;;) {
      auto got = (*conn)->ReadFrom(life, buf);
      if (!got) return;
      if (std::string_view(reinterpret_cast<const char*>(buf.data()), got->size) != SSDPSearch()) continue;
      for (const char* reply : {"not http at all", "HTTP/1.1 404 Not Found\r\n\r\n",
                                "HTTP/1.1 200 OK\r\nserver: first\r\nst: upnp:rootdevice\r\nusn: uuid:a\r\n\r\n",
                                "HTTP/1.1 200 OK\r\nServer: second\r\n\r\n"}) {
        (void)(*conn)->WriteTo(life, bytes(reply), got->from);
      }
      std::lock_guard lk(mu);
      if (answered) answered();
    }
  });
  for (int i = 0; i < 2000 && !ready; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ready) << "the responder did not start";
  platform::Result<std::vector<Answer>> got = std::vector<Answer>{};
  net_->Run(TestNetwork::kA, [&] {
    // The context's deadline (1 s) comes before the wait (6 s) and ends the search.
    auto [ctx, cancel] = platform::WithTimeout(platform::Context::Background(), 1s);
    const auto start = std::chrono::steady_clock::now();
    got = SSDP(ctx, 6s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    cancel();
  });
  // Cancelling the context ends a search that waits for answers, with what
  // came so far.
  net_->Run(TestNetwork::kA, [&] {
    auto [ctx, cancel] = platform::WithCancel(platform::Context::Background());
    {
      std::lock_guard lk(mu);
      answered = cancel;
    }
    const auto start = std::chrono::steady_clock::now();
    auto cut = SSDP(ctx, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    ASSERT_TRUE(cut) << cut.error().Text();
    EXPECT_LE(cut->size(), 1u);
  });
  stop();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (Answer{IP::V4(192, 0, 2, 2), "first", "upnp:rootdevice", "uuid:a"}));

  // With the responder gone nobody answers: an empty list and no error.
  net_->Run(TestNetwork::kB, [&] { got = SSDP(platform::Context::Background(), 300ms); });
  ASSERT_TRUE(got);
}

// The wait is measured on the clock given: an hour of a fake clock ends the
// search once the clock is moved on, with what came by then (nothing here).
TEST_F(SSDPTest, TheWaitRunsOnTheGivenClock) {
  platform::testing::FakeClock clock;
  platform::Result<std::vector<Answer>> got = platform::Fail("not run");
  {
    std::jthread search =
        net_->Start(TestNetwork::kA, [&] { got = SSDP(platform::Context::Background(), 1h, nullptr, clock); });
    EXPECT_TRUE(clock.WaitForTimers(1)) << "the search waits on another clock";
    clock.Advance(1h);
  }
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_TRUE(got->empty());
}

// The search leaves on the chosen interface even where the system would route
// multicast elsewhere (here a second, unconnected link holds the multicast
// route), and
// its source is that interface's address.
TEST_F(SSDPTest, SearchLeavesOnTheChosenInterface) {
  const std::string ns = net_->Namespace(TestNetwork::kA);
  for (const std::vector<std::string>& step : {
           std::vector<std::string>{"ip", "-n", ns, "link", "add", "d1", "type", "veth", "peer", "name", "d1p"},
           std::vector<std::string>{"ip", "-n", ns, "addr", "add", "198.51.100.1/24", "dev", "d1"},
           std::vector<std::string>{"ip", "-n", ns, "link", "set", "d1p", "up"},
           std::vector<std::string>{"ip", "-n", ns, "link", "set", "d1", "up"},
           std::vector<std::string>{"ip", "-n", ns, "route", "replace", "224.0.0.0/4", "dev", "d1"},
       }) {
    ASSERT_TRUE(platform::net::RunCommand(step));
  }
  std::atomic<bool> ready{false};
  std::mutex mu;
  std::vector<IP> sources;  // guarded by mu: where each search came from
  auto [life, stop] = platform::WithCancel(platform::Context::Background());
  auto responder = net_->Start(TestNetwork::kB, [&, life = life] {
    auto conn = SearchListener();
    ASSERT_TRUE(conn) << conn.error().Text();
    ready = true;
    std::vector<std::uint8_t> buf(2048);
    for (;;) {
      auto got = (*conn)->ReadFrom(life, buf);
      if (!got) return;
      (void)(*conn)->WriteTo(life, bytes("HTTP/1.1 200 OK\r\nServer: b\r\n\r\n"), got->from);
      std::lock_guard lk(mu);
      sources.push_back(got->from.ip.Unmap());
    }
  });
  for (int i = 0; i < 2000 && !ready; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ready) << "the responder did not start";

  platform::Result<std::vector<Answer>> got = std::vector<Answer>{};
  net_->Run(TestNetwork::kA, [&] {
    auto va = platform::net::InterfaceByName("va");
    ASSERT_TRUE(va);
    // The answer on this private link takes a millisecond or so.
    got = SSDP(platform::Context::Background(), 1s, &*va);
  });
  stop();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u) << "the search did not reach side b";
  EXPECT_EQ((*got)[0].From, IP::V4(192, 0, 2, 2));
  std::lock_guard lk(mu);
  EXPECT_EQ(sources, (std::vector<IP>{IP::V4(192, 0, 2, 1)}));
}

// A search whose task can't be started fails as a search, and the scan
// still ends after its wait.
TEST_F(SSDPTest, AScanWithNoTaskForTheSearch) {
  platform::Result<Scan> got = Scan{};
  net_->Run(TestNetwork::kA, [&] {
    auto va = platform::net::InterfaceByName("va");
    ASSERT_TRUE(va);
    platform::testing::FailTaskStarts(1, "ssdp");
    got = Listen(platform::Context::Background(), *va, 0s);
    platform::testing::FailTaskStarts(0);
  });
  ASSERT_FALSE(got) << "nothing found and the search failed";
  EXPECT_EQ(got.error().Text(), "ssdp: no task for the search");
}

TEST(SSDP, InterfaceWithoutIPv4IsRefused) {
  platform::net::Interface v6only{.index = 1, .name = "v6only"};
  v6only.addrs.push_back({*IP::Parse("fe80::1"), 64});
  auto got = SSDP(platform::Context::Background(), 1s, &v6only);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "ssdp: interface v6only has no IPv4 address");
}

}  // namespace
}  // namespace brivanta::discover
