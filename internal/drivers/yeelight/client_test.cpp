#include "internal/drivers/yeelight/client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "internal/drivers/yeelight/testing/fake_yeelight.h"
#include "platform/net/ip.h"
#include "platform/task_group.h"

namespace brivanta::drivers::yeelight {
namespace {

using namespace std::chrono_literals;

// A bulb on loopback, and a dialer that reaches it whatever the address,
// keeping the addresses it was asked for.
struct bulbFixture {
  bulbFixture() {
    auto s = testing::FakeYeelightServer::Listen(bulb, *platform::net::Addr::Parse("127.0.0.1:0"));
    EXPECT_TRUE(s);
    server = std::move(*s);
  }
  Dialer dial() {
    return [this](const platform::Context& ctx, std::string_view network, std::string_view address) {
      {
        std::lock_guard lk(mu);
        dialled.emplace_back(std::string(network) + " " + std::string(address));
      }
      return platform::net::DialTCP(ctx, "127.0.0.1", server->Addr().port);
    };
  }

  testing::FakeYeelight bulb{{}};
  std::unique_ptr<testing::FakeYeelightServer> server;
  std::mutex mu;
  std::vector<std::string> dialled;
};

const platform::Context yeelightBG = platform::Context::Background();

TEST(YeelightClient, DialAddress) {
  struct Case {
    const char* host;
    const char* want;
  };
  const Case cases[] = {
      {"192.168.1.5", "192.168.1.5:55443"},
      {"192.168.1.5:1234", "192.168.1.5:1234"},
      {"fe80::1", "[fe80::1]:55443"},
      {"[fe80::1]:9", "[fe80::1]:9"},
      {"bulb.lan", "bulb.lan:55443"},
  };
  for (const Case& c : cases) EXPECT_EQ(DialAddress(c.host), c.want) << c.host;
}

TEST(YeelightClient, RequestAndAnswerLines) {
  EXPECT_EQ(requestLine(7, {.Method = "set_power", .Params = {std::string("on"), std::string("smooth"), 300}}),
            "{\"id\":7,\"method\":\"set_power\",\"params\":[\"on\",\"smooth\",300]}\r\n");
  EXPECT_EQ(requestLine(1, {.Method = "toggle"}), "{\"id\":1,\"method\":\"toggle\",\"params\":[]}\r\n");

  struct Case {
    const char* name;
    const char* line;
    bool answers;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"strings and numbers as written", R"({"id":3,"result":["on",1.50,-1,""]})", true, {"on", "1.50", "-1", ""}},
      {"other members ignored", R"({"id":3,"x":{},"result":["ok"]})", true, {"ok"}},
      {"no result", R"({"id":3})", true, {}},
      {"another id", R"({"id":2,"result":["ok"]})", false, {}},
      {"a notification", R"({"method":"props","params":{"power":"off"}})", false, {}},
      {"not an object", R"(["id",3])", false, {}},
      {"not JSON", "ok", false, {}},
      {"id as text", R"({"id":"3","result":["ok"]})", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = answerTo(3, c.line);
    ASSERT_EQ(got.has_value(), c.answers);
    if (!c.answers) continue;
    ASSERT_TRUE(*got) << got->error().Text();
    EXPECT_EQ(**got, c.want);
  }
  auto refused = answerTo(3, R"({"id":3,"error":{"code":-5000,"message":"general error"}})");
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(refused->error().Text(), "yeelight: error -5000: general error");
  const deviceError* e = platform::As<deviceError>(refused->error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, -5000);
}

TEST(YeelightClient, StateShapes) {
  auto p = propsOf({"on", "80", "", "16711680", "359", "100", "1", "Desk"});
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(*p, (Props{.On = true, .Bright = 80, .CT = -1, .RGB = 16711680, .Hue = 359, .Sat = 100, .Mode = 1,
                       .Name = "Desk"}));
  EXPECT_EQ(propsOf({"off", "1x", " 2", "3", "4", "5", "2", ""})->Bright, -1);
  const auto signed_ = propsOf({"on", "+80", "+-5", "++5", "-4", "5", "2", ""});
  ASSERT_TRUE(signed_);
  EXPECT_EQ(signed_->Bright, 80);
  EXPECT_EQ(signed_->CT, -1);
  EXPECT_EQ(signed_->RGB, -1);
  EXPECT_EQ(signed_->Hue, -4);
  struct Case {
    std::vector<std::string> values;
    const char* want;
  };
  const Case cases[] = {
      {{"on", "1", "2", "3", "4", "5", "2"}, "yeelight: get_prop: 7 values, want 8"},
      {{}, "yeelight: get_prop: 0 values, want 8"},
      {{"On", "1", "2", "3", "4", "5", "2", ""}, "yeelight: get_prop: power \"On\""},
  };
  for (const Case& c : cases) {
    auto got = propsOf(c.values);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

TEST(YeelightClient, ConversationsAgainstAFakeBulb) {
  bulbFixture f;
  Client c("192.0.2.30", f.dial());
  auto state = c.State(yeelightBG);
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_EQ(*state, (Props{.On = false, .Bright = 50, .CT = 2700, .RGB = 16711680, .Hue = 0, .Sat = 0, .Mode = 2,
                           .Name = ""}));
  // Two commands share one connection; numbers keep rising across connections.
  auto r = c.Do(yeelightBG, {{.Method = "set_power", .Params = {std::string("on")}}, {.Method = "set_bright", .Params = {30}}});
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(*r, (std::vector<std::vector<std::string>>{{"ok"}, {"ok"}}));
  EXPECT_EQ(f.dialled, (std::vector<std::string>{"tcp 192.0.2.30:55443", "tcp 192.0.2.30:55443"}));
  const auto reqs = f.bulb.Requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0],
            R"({"id":1,"method":"get_prop","params":["power","bright","ct","rgb","hue","sat","color_mode","name"]})");
  EXPECT_EQ(reqs[1], R"({"id":2,"method":"set_power","params":["on"]})");
  EXPECT_EQ(reqs[2], R"({"id":3,"method":"set_bright","params":[30]})");
  EXPECT_TRUE(c.State(yeelightBG)->On);

  // A notification and an answer for another number come first: skipped.
  f.bulb.SetRaw([](std::string_view) {
    return std::vector<std::string>{R"({"method":"props","params":{"power":"off"}})", R"({"id":99,"result":["x"]})",
                                    "garbage", R"({"id":5,"result":["ok"]})"};
  });
  auto skipped = c.Do(yeelightBG, {{.Method = "set_power", .Params = {std::string("off")}}});
  ASSERT_TRUE(skipped) << skipped.error().Text();
  EXPECT_EQ(skipped->at(0), std::vector<std::string>{"ok"});
}

TEST(YeelightClient, Failures) {
  bulbFixture f;
  {
    Client c("192.0.2.30", f.dial());
    f.bulb.Refuse(-1, "method not supported");
    auto r = c.Do(yeelightBG, {{.Method = "set_scene"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "yeelight: error -1: method not supported");
    f.bulb.Refuse(0, "");
  }
  {
    f.bulb.HangUp(true);
    Client c("192.0.2.30", f.dial());
    auto r = c.State(yeelightBG);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "yeelight: connection closed");
    f.bulb.HangUp(false);
  }
  {
    // A bulb that never answers: the conversation's own limit ends it, though
    // the caller's context has no deadline.
    f.bulb.Silence(true);
    Client c("192.0.2.30", f.dial(), 50ms);
    auto r = c.State(yeelightBG);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "yeelight: get_prop: context deadline exceeded");
    EXPECT_TRUE(platform::Is(r.error(), platform::ErrDeadlineExceeded));
    // The caller giving up while the command waits reads the same way, with
    // its own error.
    auto [ctx, cancel] = platform::WithCancel(yeelightBG);
    Client d("192.0.2.30", f.dial());
    platform::Result<Props> gaveUp;
    const std::size_t before = f.bulb.Requests().size();
    platform::TaskGroup tasks;
    (void)tasks.Go("state", [&] { gaveUp = d.State(ctx); });
    ASSERT_TRUE(f.bulb.WaitForRequests(before + 1));
    cancel();
    tasks.Wait();
    ASSERT_FALSE(gaveUp);
    EXPECT_EQ(gaveUp.error().Text(), "yeelight: get_prop: context canceled");
    f.bulb.Silence(false);
  }
  {
    // An answer line past 64 KiB fails the conversation.
    f.bulb.SetRaw([](std::string_view) { return std::vector<std::string>{std::string(kMaxLine + 1, 'x')}; });
    Client c("192.0.2.30", f.dial());
    auto r = c.State(yeelightBG);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "yeelight: answer line longer than 65536 bytes");
  }
  // A dial error comes back as it is.
  Client nowhere("192.0.2.30", [](const platform::Context&, std::string_view, std::string_view address) {
    return platform::Result<std::unique_ptr<platform::net::Conn>>(
        platform::Fail(platform::Errorf("dial tcp {}: connection refused", address)));
  });
  auto r = nowhere.State(yeelightBG);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "dial tcp 192.0.2.30:55443: connection refused");
}

}  // namespace
}  // namespace brivanta::drivers::yeelight
