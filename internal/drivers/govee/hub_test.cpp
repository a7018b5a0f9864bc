#include "internal/drivers/govee/hub.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "internal/drivers/govee/testing/fake_govee.h"
#include "internal/drivers/govee/testing/mem_conn.h"
#include "platform/net/testnet.h"
#include "platform/net/socket.h"
#include "platform/task.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::govee {
namespace {

using namespace std::chrono_literals;
using testing::memConn;
using platform::net::Addr;
using platform::net::IP;

std::string scanAnswer(const std::string& device, const std::string& ip = "") {
  std::string data = R"({"device":")" + device + R"(","sku":"H6159")";
  if (!ip.empty()) data += R"(,"ip":")" + ip + '"';
  return R"({"msg":{"cmd":"scan","data":)" + data + "}}}";
}

std::string statusAnswer(int onOff) {
  return R"({"msg":{"cmd":"devStatus","data":{"onOff":)" + std::to_string(onOff) +
         R"(,"brightness":40,"color":{"r":1,"g":2,"b":3},"colorTemInKelvin":0}}})";
}

// Collects the statuses a watcher is given.
struct statuses {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Status> got;
  void add(const Status& s) {
    std::lock_guard lk(mu);
    got.push_back(s);
    cv.notify_all();
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return got.size() >= n; });
  }
};

class GoveeHub : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = std::make_unique<memConn>();
    conn = c.get();
    hub = Hub::New(std::move(c), {.Clock = &clock});
  }
  platform::testing::FakeClock clock;
  memConn* conn = nullptr;
  std::unique_ptr<Hub> hub;
  const platform::Context ctx = platform::Context::Background();
};

TEST_F(GoveeHub, AScanGathersEachDeviceOnce) {
  platform::Result<std::vector<ScanReply>> got;
  platform::TaskGroup tasks;
  (void)tasks.Go("scan", [&] { got = hub->Scan(ctx, "", 3s); });
  auto sent = conn->WaitSent(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].text, R"({"msg":{"cmd":"scan","data":{"account_topic":"reserve"}}})");
  EXPECT_EQ(sent[0].peer.String(), "239.255.255.250:4001");

  conn->Deliver(scanAnswer("AA:01", "192.168.1.7"), "192.168.1.7:4003");
  conn->Deliver("not json", "192.168.1.9:4003");
  conn->Deliver(R"({"msg":{"cmd":"turn","data":{"value":1}}})", "192.168.1.9:4003");  // dropped
  conn->Deliver(scanAnswer("AA:02"), "[::ffff:192.168.1.8]:4003");  // no "ip": the sender's
  conn->Deliver(scanAnswer("AA:01", "192.168.1.70"), "192.168.1.70:4003");  // the same device again
  conn->Deliver(statusAnswer(1), "192.168.1.7:4003");  // a status nobody watches
  // The last datagram read tells that all before it were handed on.
  statuses seen;
  auto unwatch = hub->Watch("192.168.1.5", [&](const Status& s) { seen.add(s); });
  conn->Deliver(statusAnswer(1), "192.168.1.5:4003");
  ASSERT_TRUE(seen.waitFor(1));
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(3s);
  tasks.Wait();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<ScanReply>{{"192.168.1.7", "AA:01", "H6159"}, {"192.168.1.8", "AA:02", "H6159"}}));
  unwatch();
}

TEST_F(GoveeHub, ScansEndAndFail) {
  {
    // Nothing answers: an empty list and no error.
    platform::Result<std::vector<ScanReply>> got;
    platform::TaskGroup tasks;
    (void)tasks.Go("scan", [&] { got = hub->Scan(ctx, "192.168.1.7", 3s); });
    ASSERT_TRUE(clock.WaitForTimers(1));
    EXPECT_EQ(conn->WaitSent(1).back().peer.String(), "192.168.1.7:4001");
    clock.Advance(3s);
    tasks.Wait();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_TRUE(got->empty());
  }
  {
    // The context ends first: its error.
    auto [c, cancel] = platform::WithCancel(ctx);
    platform::Result<std::vector<ScanReply>> got;
    platform::TaskGroup tasks;
    (void)tasks.Go("scan", [&, c = c] { got = hub->Scan(c, "", 3s); });
    ASSERT_TRUE(clock.WaitForTimers(1));
    cancel();
    tasks.Wait();
    ASSERT_FALSE(got);
    EXPECT_TRUE(platform::Is(got.error(), platform::ErrCanceled));
  }
  auto bad = hub->Scan(ctx, "light.local", 3s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), R"(govee: "light.local" isn't an IP address)");
  EXPECT_EQ(conn->WaitSent(2).size(), 2u) << "nothing sent for a bad address";
}

TEST_F(GoveeHub, StatusesGoToTheWatcherOfTheirSender) {
  statuses a, b;
  auto unwatchA = hub->Watch("192.168.1.7", [&](const Status& s) { a.add(s); });
  // A callback may watch and send from inside: the hub's lock is released.
  std::function<void()> unwatchB;
  unwatchB = hub->Watch("192.168.1.8", [&](const Status& s) {
    b.add(s);
    (void)hub->Send("192.168.1.8", StatusCmd());
    auto again = hub->Watch("192.168.1.9", [](const Status&) {});
    again();
  });
  conn->Deliver(statusAnswer(1), "192.168.1.7:4003");
  conn->Deliver(statusAnswer(0), "192.168.1.8:4003");
  conn->Deliver(statusAnswer(0), "[fe80::7]:4003");  // the light's IPv6 address is another sender
  ASSERT_TRUE(a.waitFor(1));
  ASSERT_TRUE(b.waitFor(1));
  EXPECT_EQ(a.got[0].OnOff, 1);
  EXPECT_EQ(b.got[0].OnOff, 0);
  EXPECT_EQ(conn->WaitSent(1).back().peer.String(), "192.168.1.8:4003");

  // After the removal, 7's statuses are dropped; 8 still hears its own.
  unwatchA();
  conn->Deliver(statusAnswer(0), "192.168.1.7:4003");
  conn->Deliver(statusAnswer(1), "192.168.1.8:4003");
  ASSERT_TRUE(b.waitFor(2));
  EXPECT_EQ(a.got.size(), 1u);

  // A removal after a later Watch of the same address leaves the later one.
  statuses c;
  auto stale = hub->Watch("192.168.1.7", [](const Status&) {});
  auto fresh = hub->Watch("192.168.1.7", [&](const Status& s) { c.add(s); });
  stale();
  conn->Deliver(statusAnswer(1), "192.168.1.7:4003");
  ASSERT_TRUE(c.waitFor(1));
  fresh();
  unwatchB();
}

TEST_F(GoveeHub, SendAndClose) {
  ASSERT_TRUE(hub->Send("192.168.1.7", TurnCmd(true)));
  auto sent = conn->WaitSent(1);
  EXPECT_EQ(sent[0].text, TurnCmd(true));
  EXPECT_EQ(sent[0].peer.String(), "192.168.1.7:4003");
  auto bad = hub->Send("192.168.1.300", TurnCmd(true));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), R"(govee: "192.168.1.300" isn't an IP address)");
  // Closing ends the read task; the destructor then has nothing to wait for.
  hub->Close();
  hub.reset();
}

TEST(GoveeHubStart, AHubWithNoTaskToReadIsNotMade) {
  platform::testing::FakeClock clock;
  auto c = std::make_unique<memConn>();
  platform::testing::FailTaskStarts(1, "govee hub");
  auto hub = Hub::New(std::move(c), {.Clock = &clock});
  platform::testing::FailTaskStarts(0);
  EXPECT_EQ(hub, nullptr) << "it would never hear a light";
}

TEST(GoveeHubScan, FindsALightByMulticastOnAPrivateNetwork) {
  auto net = platform::net::TestNetwork::Make();
  if (!net) GTEST_SKIP() << net.error().Text();
  using platform::net::TestNetwork;
  // The light on side b with the lights' own ports, its scan socket in the
  // group; the hub on side a on port 4002, as the program opens it.
  std::unique_ptr<testing::FakeGovee> light;
  (*net)->Run(TestNetwork::kB, [&] {
    auto l = testing::FakeGovee::Listen({.Device = "1F:80:C5:32:32:36:72:4E", .SKU = "H6159", .NamesIP = false},
                                        (*net)->Address4(TestNetwork::kB), {.JoinGroup = true});
    ASSERT_TRUE(l) << l.error().Text();
    light = std::move(*l);
  });
  ASSERT_TRUE(light);
  platform::testing::FakeClock clock;
  std::unique_ptr<Hub> hub;
  (*net)->Run(TestNetwork::kA, [&] {
    auto sock = platform::net::UDPConn::Listen(Addr{IP::V4Any(), kListenPort});
    ASSERT_TRUE(sock) << sock.error().Text();
    hub = Hub::New(std::move(*sock), {.Clock = &clock});
  });
  ASSERT_TRUE(hub);

  platform::Result<std::vector<ScanReply>> got;
  platform::TaskGroup tasks;
  (void)tasks.Go("scan", [&] { got = hub->Scan(platform::Context::Background(), "", 3s); });
  for (int i = 0; i < 10000 && light->Scans() == 0; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(light->Scans(), 1) << "the scan reached the light";
  // The light answers from one socket in order: its status answer comes
  // after its scan answer, so once the status is here, so is the scan's.
  std::mutex mu;
  std::condition_variable cv;
  bool heard = false;
  const std::string from = (*net)->Address4(TestNetwork::kB).String();
  auto unwatch = hub->Watch(from, [&](const Status&) {
    std::lock_guard lk(mu);
    heard = true;
    cv.notify_all();
  });
  ASSERT_TRUE(hub->Send(from, StatusCmd()));
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return heard; }));
  }
  unwatch();
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(3s);
  tasks.Wait();
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<ScanReply>{{"192.0.2.2", "1F:80:C5:32:32:36:72:4E", "H6159"}}))
      << "an answer without ip carries its sender's";
  hub.reset();
}

TEST(GoveeHubAddr, SenderText) {
  EXPECT_EQ(Hub::addrIP(*Addr::Parse("192.168.1.7:4003")), "192.168.1.7");
  EXPECT_EQ(Hub::addrIP(*Addr::Parse("[::ffff:192.168.1.7]:4003")), "192.168.1.7");
  EXPECT_EQ(Hub::addrIP(*Addr::Parse("[fe80::7]:4003")), "fe80::7");
}

}  // namespace
}  // namespace brivanta::drivers::govee
