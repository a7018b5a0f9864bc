#include "internal/drivers/wiz/client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/drivers/wiz/testing/fake_wiz.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::wiz {
namespace {

using namespace std::chrono_literals;
using platform::json::OrderedJson;

// A client of the fake: its dialer takes the device's address and opens the
// plain connection to the fake's port instead.
class WizClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto s = testing::FakeWizServer::Listen(fake, *platform::net::Addr::Parse("127.0.0.1:0"));
    ASSERT_TRUE(s) << s.error().Text();
    srv = std::move(*s);
    const std::string to = srv->Addr().String();
    client.Host = "127.0.0.1";
    client.Clock = &clock;
    client.Dial = [this, to](const platform::Context& ctx, std::string_view network, std::string_view address) {
      dialed.emplace_back(address);
      return DialUDP(ctx, network, to);
    };
  }

  // Runs f on a task of its own, for calls that wait on the fake clock.
  template <typename F>
  void inTask(F f) {
    (void)tasks.Go("call", std::move(f));
  }

  testing::FakeWiz fake{{}};
  std::unique_ptr<testing::FakeWizServer> srv;
  platform::testing::FakeClock clock;
  Client client;
  std::vector<std::string> dialed;
  const platform::Context ctx = platform::Context::Background();
  platform::TaskGroup tasks;  // last
};

TEST_F(WizClient, AsksTheDeviceAndReadsItsAnswer) {
  fake.Change(R"({"state":true,"dimming":80,"r":0,"g":0,"b":255})");
  auto p = client.GetPilot(ctx);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_TRUE(p->State);
  EXPECT_EQ(p->Dimming, 80);
  EXPECT_EQ(p->B, 255);
  EXPECT_EQ(dialed, (std::vector<std::string>{"127.0.0.1:38899"}));
  EXPECT_EQ(fake.Requests(), (std::vector<std::string>{R"({"method":"getPilot","params":{}})"}));

  auto sys = client.GetSystemConfig(ctx);
  ASSERT_TRUE(sys) << sys.error().Text();
  EXPECT_EQ(sys->ModuleName, "ESP01_SHRGB1C_31");

  ASSERT_TRUE(client.SetPilot(ctx, {{"state", false}}));
  EXPECT_EQ(fake.Sets(), (std::vector<std::string>{R"({"state":false})"}));
}

TEST_F(WizClient, Errors) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // sent for each request, in order
    const char* want;
  };
  const Case cases[] = {
      {"refused", {R"({"method":"getPilot","error":{"code":-32600,"message":"Invalid Request"}})"},
       "wiz: getPilot refused: -32600 Invalid Request"},
      {"refused though a result came too",
       {R"({"method":"getPilot","result":{"state":true},"error":{"code":-32602,"message":"Invalid params"}})"},
       "wiz: getPilot refused: -32602 Invalid params"},
      {"a result that isn't a pilot", {R"({"method":"getPilot","result":{"state":"on"}})"},
       R"(wiz: getPilot: json: cannot decode string into "state" of type bool)"},
      {"no result", {R"({"method":"getPilot"})"}, "wiz: getPilot: the answer has no result"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.SetRaw([&c](std::string_view) { return c.answers; });
    auto p = client.GetPilot(ctx);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().Text(), c.want);
  }
  fake.SetRaw(nullptr);
  EXPECT_EQ(Client{}.GetPilot(ctx).error().Text(), "wiz: no address");
}

TEST_F(WizClient, OtherTrafficIsIgnored) {
  // Another method's answer, noise and an answer of an earlier try come
  // first; the right one still counts.
  fake.SetRaw([](std::string_view) {
    return std::vector<std::string>{R"({"method":"getSystemConfig","result":{"mac":"x"}})", "\x01\x02", "{}",
                                    R"({"method":"setPilot","error":{"code":1,"message":"x"}})",
                                    R"({"method":"getPilot","result":{"state":true,"dimming":10}})"};
  });
  auto p = client.GetPilot(ctx);
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Dimming, 10);
}

TEST_F(WizClient, SetPilotMustBeTaken) {
  for (const char* answer : {R"({"method":"setPilot","result":{"success":false}})",
                             R"({"method":"setPilot","result":{}})", R"({"method":"setPilot","result":null})"}) {
    SCOPED_TRACE(answer);
    fake.SetRaw([answer](std::string_view) { return std::vector<std::string>{answer}; });
    auto r = client.SetPilot(ctx, {{"state", true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "wiz: setPilot wasn't taken");
  }
}

TEST_F(WizClient, GivesUpAfterThreeTriesOfTwoSeconds) {
  fake.Silence(true);
  platform::Result<Pilot> got;
  inTask([&] { got = client.GetPilot(ctx); });
  for (int i = 0; i < kTries; ++i) {
    // This try's request at the device, then the call's own time and this
    // try's wait.
    ASSERT_TRUE(fake.WaitForRequests(static_cast<std::size_t>(i) + 1));
    ASSERT_TRUE(clock.WaitForTimers(2));
    ASSERT_TRUE(clock.DueIn(2s)) << "try " << i;
    clock.Advance(2s);
  }
  tasks.Wait();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "wiz: getPilot: no answer after 3 tries");
  EXPECT_EQ(fake.Requests().size(), 3u);
}

TEST_F(WizClient, TheCallsOwnTimeIsThreeWaitsAndASecond) {
  // A dialer that never opens leaves the call to its own time: 3 × 2 s + 1 s.
  client.Dial = [](const platform::Context& c, std::string_view, std::string_view) -> platform::Result<std::unique_ptr<Conn>> {
    c.Wait();
    return platform::Fail(*c.Err());
  };
  platform::Result<void> got;
  inTask([&] { got = client.SetPilot(ctx, {{"state", true}}); });
  ASSERT_TRUE(clock.WaitForTimers(1));
  EXPECT_TRUE(clock.DueIn(7s));
  clock.Advance(7s);
  tasks.Wait();
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::Is(got.error(), platform::ErrDeadlineExceeded)) << got.error().Text();
}

TEST_F(WizClient, TheCallersEndEndsTheCall) {
  fake.Silence(true);
  auto [c, cancel] = platform::WithCancel(ctx);
  platform::Result<Pilot> got;
  inTask([&, c = c] { got = client.GetPilot(c); });
  ASSERT_TRUE(clock.WaitForTimers(2));
  cancel();
  tasks.Wait();
  ASSERT_FALSE(got);
  EXPECT_TRUE(platform::Is(got.error(), platform::ErrCanceled)) << got.error().Text();
}

TEST(WizDial, Addresses) {
  EXPECT_EQ(DeviceAddress("192.168.1.40"), "192.168.1.40:38899");
  EXPECT_EQ(DeviceAddress("fe80::1"), "[fe80::1]:38899");
  const auto ctx = platform::Context::Background();
  // UDP over IPv4 only: an IPv6 device cannot be reached.
  EXPECT_FALSE(DialUDP(ctx, "udp4", "[fe80::1]:38899"));
  EXPECT_FALSE(DialUDP(ctx, "udp6", "192.168.1.40:38899"));
  Client v6;
  v6.Host = "::1";
  auto c = v6.GetPilot(ctx);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().Text(), "dial udp4 [::1]:38899: not an IPv4 address and port");
}

}  // namespace
}  // namespace brivanta::drivers::wiz
