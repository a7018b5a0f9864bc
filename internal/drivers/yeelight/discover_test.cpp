/*
 * Checks ID forms and reply parsing on fixed texts, then runs the search over loopback sockets and
 * by multicast on a private test network. In the socket tests Discover runs as a task while the
 * test or a fake plays the bulb. countingConn counts the datagrams read, so a test can tell that
 * its answers have arrived before it moves the fake clock to the end of the wait. The results are
 * written by the task and are read only after tasks.Wait.
 */
#include "internal/drivers/yeelight/discover.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "internal/drivers/yeelight/testing/fake_yeelight.h"
#include "platform/net/socket.h"
#include "platform/net/testnet.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::yeelight {
namespace {

using namespace std::chrono_literals;
using platform::net::Addr;
using platform::net::IP;

// A bulb's search answer, as one sends it (lower-case header names).
const std::string kAnswer =
    "HTTP/1.1 200 OK\r\nCache-Control: max-age=3600\r\nDate: \r\nExt: \r\n"
    "Location: yeelight://192.168.1.239:55443\r\nServer: POSIX UPnP/1.0 YGLC/1\r\n"
    "id: 0x000000000015243f\r\nmodel: color\r\nfw_ver: 18\r\n"
    "support: get_prop set_default set_power toggle set_bright set_ct_abx set_hsv\r\n"
    "power: on\r\nbright: 100\r\ncolor_mode: 2\r\nct: 4000\r\nrgb: 16711680\r\nhue: 100\r\nsat: 35\r\n"
    "name: Desk\r\n\r\n";

TEST(YeelightDiscover, NormalIDAndKey) {
  struct Case {
    const char* id;
    const char* want;
  };
  // The length counts after the prefix is gone: 32 digits pass, 33 fail, and "0x" alone leaves
  // nothing.
  const Case cases[] = {
      {"0x000000000015243F", "000000000015243f"},
      {" 0X5F3A ", "5f3a"},
      {"abcdef0123456789abcdef0123456789", "abcdef0123456789abcdef0123456789"},
      {"0xabcdef0123456789abcdef01234567890", ""},  // 33 digits after the 0x
      {"0x15243g", ""},
      {"", ""},
      {"0x", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalID(c.id), c.want) << c.id;
  EXPECT_EQ(Key("0x00000000001524AF"), "yeelight:00000000001524af");
  EXPECT_EQ(Key("bulb-1"), "yeelight:bulb-1");
}

TEST(YeelightDiscover, SearchMessage) {
  // With their line ends the four lines take 21, 28, 22 and 15 bytes, 86 together.
  EXPECT_EQ(searchMessage().size(), 86u);
  EXPECT_EQ(searchMessage(),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1982\r\nMAN: \"ssdp:discover\"\r\nST: wifi_bulb\r\n");
}

TEST(YeelightDiscover, ParseReply) {
  auto f = ParseReply(kAnswer);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->IP, "192.168.1.239");
  EXPECT_EQ(f->ID, "000000000015243f");
  EXPECT_EQ(f->Model, "color");
  EXPECT_EQ(f->Firmware, "18");
  EXPECT_EQ(f->Name, "Desk");
  // The support line has seven names and set_rgb is not one of them, so Has must refuse it
  // although the answer carries an rgb header.
  EXPECT_EQ(f->Support.size(), 7u);
  EXPECT_TRUE(f->Has("set_ct_abx"));
  EXPECT_TRUE(f->Has("set_hsv"));
  EXPECT_FALSE(f->Has("set_rgb"));

  struct Case {
    const char* name;
    std::string text;
    bool usable;
  };
  // Replaces the first occurrence of from in kAnswer. It must occur there: for npos, replace
  // throws std::out_of_range.
  auto with = [](std::string from, const std::string& to) {
    const std::size_t at = kAnswer.find(from);
    std::string s = kAnswer;
    return s.replace(at, from.size(), to);
  };
  // The refused cases made by with change one piece of an answer that parses otherwise, so that
  // piece is the reason for the refusal. The accepted ones also vary the case of the header names.
  const Case cases[] = {
      {"a NOTIFY", "NOTIFY * HTTP/1.1\r\nHost: 239.255.255.250:1982\r\nLocation: yeelight://10.0.0.5:55443\r\n"
                   "ID: 0x5f3a\r\n\r\n", true},
      {"no closing empty line", "HTTP/1.1 200 OK\r\nLOCATION: yeelight://10.0.0.5\r\nId: 5f3a", true},
      {"Location without a port", with("192.168.1.239:55443", "192.168.1.239"), true},
      {"an IPv6 host", with("192.168.1.239:55443", "[fe80::1]:55443"), true},
      {"another status", with("200 OK", "404 Not Found"), false},
      {"an M-SEARCH", searchMessage(), false},
      {"no yeelight:// scheme", with("yeelight://", "http://"), false},
      {"a host name", with("192.168.1.239", "bulb.lan"), false},
      {"an ID beyond f", with("0x000000000015243f", "0x00000000001524zz"), false},
      {"no ID", with("id: 0x000000000015243f\r\n", ""), false},
      {"no headers", "HTTP/1.1 200 OK\r\n", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseReply(c.text).has_value(), c.usable);
  }
  EXPECT_EQ(ParseReply(with("192.168.1.239:55443", "[fe80::1]:55443"))->IP, "fe80::1");
}

// A real socket whose reads a test can wait for.
class countingConn final : public platform::net::PacketConn {
 public:
  explicit countingConn(platform::net::PacketConn& real) : real_(real) {}
  platform::Result<platform::net::Datagram> ReadFrom(const platform::Context& ctx, std::span<std::uint8_t> buf,
                                                     platform::net::Deadline d) override {
    // Read without the lock, since a read may block for long and WaitForReads needs mu_ to look at
    // the count.
    auto got = real_.ReadFrom(ctx, buf, d);
    // Only a datagram that arrived counts; a read that ends in an error does not.
    if (got) {
      std::lock_guard lk(mu_);
      ++reads_;
      cv_.notify_all();
    }
    return got;
  }
  platform::Result<void> WriteTo(const platform::Context& ctx, std::span<const std::uint8_t> data, const Addr& to,
                                 platform::net::Deadline d) override {
    return real_.WriteTo(ctx, data, to, d);
  }
  platform::Result<void> Close() override { return real_.Close(); }
  Addr LocalAddr() const override { return real_.LocalAddr(); }
  // n is a total since construction, not since the last call. The 10 s are real time and turn a
  // hang into a failed assertion.
  bool WaitForReads(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return reads_ >= n; });
  }

 private:
  // Not owned: the real socket must outlive this wrapper.
  platform::net::PacketConn& real_;
  std::mutex mu_;
  std::condition_variable cv_;
  int reads_ = 0;
};

// A view into s, not a copy, so s must live as long as the span is used.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(YeelightDiscover, KeepsTheFirstAnswerOfEachBulbUntilTheWaitEnds) {
  const auto ctx = platform::Context::Background();
  auto bulbs = platform::net::UDPConn::Listen(*Addr::Parse("127.0.0.1:0"));
  auto sock = platform::net::UDPConn::Listen(*Addr::Parse("127.0.0.1:0"));
  ASSERT_TRUE(bulbs && sock);
  countingConn conn(**sock);
  platform::testing::FakeClock clock;
  platform::Result<std::vector<Found>> got;
  platform::TaskGroup tasks;
  (void)tasks.Go("discover", [&] { got = Discover(ctx, conn, (*bulbs)->LocalAddr().String(), 3s, &clock); });

  std::vector<std::uint8_t> buf(4096);
  // The test plays the bulb: it takes the search off the socket to learn the address the answers
  // must go to, search->from.
  auto search = (*bulbs)->ReadFrom(ctx, buf);
  ASSERT_TRUE(search) << search.error().Text();
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(search->size)), searchMessage());
  // Carries the same ID as kAnswer with another address and name, so it shows which of the two
  // answers is kept.
  const std::string notify =
      "NOTIFY * HTTP/1.1\r\nLocation: yeelight://192.168.1.240:55443\r\nid: 0x000000000015243f\r\nname: Later\r\n";
  const std::string second = "HTTP/1.1 200 OK\r\nLocation: yeelight://192.168.1.241:55443\r\nid: 0x5f3a\r\n\r\n";
  const std::string junk = "junk";
  // Four datagrams, two bulbs: kAnswer is kept, notify repeats its ID, junk does not parse, and
  // second brings a new ID. The order matters, as the first answer wins.
  for (const std::string* s : {&kAnswer, &notify, &junk, &second}) {
    ASSERT_TRUE((*bulbs)->WriteTo(ctx, bytes(*s), search->from));
  }
  // The clock stands still until all four datagrams are read; moving it earlier could end the wait
  // with answers still in the socket.
  ASSERT_TRUE(conn.WaitForReads(4));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(3s);
  tasks.Wait();
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ(got->at(0).IP, "192.168.1.239");
  EXPECT_EQ(got->at(0).Name, "Desk");
  EXPECT_EQ(got->at(1).ID, "5f3a");

  // A well-formed address and port, refused because it is IPv6. Discover returns before it sends
  // anything.
  auto bad = Discover(ctx, conn, "[::1]:1982", 3s, &clock);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "yeelight: [::1]:1982 is no IPv4 address and port");
  // The caller's end stops the search at once, with what was found.
  auto [done, cancel] = platform::WithCancel(ctx);
  platform::Result<std::vector<Found>> early;
  (void)tasks.Go("discover", [&] { early = Discover(done, conn, (*bulbs)->LocalAddr().String(), 3s, &clock); });
  auto again = (*bulbs)->ReadFrom(ctx, buf);
  ASSERT_TRUE(again) << again.error().Text();
  ASSERT_TRUE((*bulbs)->WriteTo(ctx, bytes(second), again->from));
  // Four reads from the first search and one from this one, as the counter is not reset.
  ASSERT_TRUE(conn.WaitForReads(5));
  // The fake clock is not moved here, so the cancelled context is what ends the search.
  cancel();
  tasks.Wait();
  ASSERT_TRUE(early) << early.error().Text();
  // 5f3a was already found by the first search; it appears again because the set of seen IDs
  // belongs to one call of Discover.
  ASSERT_EQ(early->size(), 1u);
  EXPECT_EQ(early->at(0).ID, "5f3a");
}

TEST(YeelightDiscover, FindsABulbByMulticastOnAPrivateNetwork) {
  auto net = platform::net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  using platform::net::TestNetwork;
  // The test network routes multicast over the pair on both sides.
  testing::FakeYeelight bulb({.ID = "0x000000000015243f", .Model = "stripe", .Name = "Shelf"});
  // Declared out here because the server is made inside the first Run and must still answer during
  // the second.
  std::unique_ptr<testing::FakeYeelightServer> srv;
  (*net)->Run(TestNetwork::kB, [&] {
    auto s = testing::FakeYeelightServer::Listen(bulb, Addr{IP::V4Any(), 0});
    ASSERT_TRUE(s) << s.error().Text();
    srv = std::move(*s);
    ASSERT_TRUE(srv->AnswerSearch(Addr{IP::V4Any(), 1982}, "192.0.2.2:55443"));
  });
  // A failed ASSERT in the lambda above leaves only the lambda, so the test checks here before it
  // goes on without a server.
  ASSERT_TRUE(srv);
  platform::Result<std::vector<Found>> got;
  (*net)->Run(TestNetwork::kA, [&] {
    auto sock = platform::net::UDPConn::Listen(Addr{IP::V4Any(), 0});
    ASSERT_TRUE(sock) << sock.error().Text();
    countingConn conn(**sock);
    platform::testing::FakeClock clock;
    platform::TaskGroup tasks;
    (void)tasks.Go("discover",
                   [&] { got = Discover(platform::Context::Background(), conn, kSearchAddress, 3s, &clock); });
    ASSERT_TRUE(conn.WaitForReads(1)) << "the fake's answer";
    ASSERT_TRUE(clock.WaitForTimers(1));
    clock.Advance(3s);
    // The task uses sock, conn and clock, which are local to this lambda, so it must have ended
    // before they go.
    tasks.Wait();
  });
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_EQ(got->size(), 1u);
  // The address the fake announces in its Location, which is where ParseReply takes it from; the
  // sender's address is not used.
  EXPECT_EQ(got->at(0).IP, "192.0.2.2");
  EXPECT_EQ(got->at(0).Model, "stripe");
  EXPECT_EQ(got->at(0).Name, "Shelf");
  EXPECT_TRUE(got->at(0).Has("set_hsv"));
}

}  // namespace
}  // namespace brivanta::drivers::yeelight
