#include "internal/ui/apps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/ui/pages_add.h"
#include "internal/ui/testdata/app.h"
#include "platform/json.h"
#include "platform/testing/fake_clock.h"

#include <nlohmann/json.hpp>

namespace brivanta::ui {
namespace {

using std::chrono::seconds;

TEST(PairCodes, OfferAndTake) {
  const PairCodes::Time t0 = PairCodes::Time{} + std::chrono::hours(1000);
  const std::string code = "0123456789abcdef-first";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, seconds>> offers;  // code, at
    std::string take;
    seconds at;
    bool ok;
  };
  const Case cases[] = {
      {"nothing pending", {}, code, seconds(1), false},
      {"the code", {{code, seconds(0)}}, code, seconds(1), true},
      {"at exactly 120 s", {{code, seconds(0)}}, code, seconds(120), true},
      {"at 121 s", {{code, seconds(0)}}, code, seconds(121), false},
      {"a wrong code", {{code, seconds(0)}}, code + "x", seconds(1), false},
      {"an empty code", {{code, seconds(0)}}, "", seconds(1), false},
      {"replaced by a later offer", {{code, seconds(0)}, {"another-code-0123456", seconds(5)}}, code, seconds(6), false},
      {"the later offer counts from its own time", {{code, seconds(0)}, {"another-code-0123456", seconds(60)}},
       "another-code-0123456", seconds(180), true},
      {"withdrawn by an empty offer", {{code, seconds(0)}, {"", seconds(1)}}, code, seconds(2), false},
  };
  for (const Case& c : cases) {
    PairCodes p;
    for (const auto& [o, at] : c.offers) p.Offer(o, t0 + at);
    EXPECT_EQ(p.Take(c.take, t0 + c.at), c.ok) << c.name;
  }
}

TEST(PairCodes, OnceOnlyAndWrongCodeKeepsIt) {
  const PairCodes::Time t0 = PairCodes::Time{} + std::chrono::hours(1000);
  PairCodes p;
  p.Offer("0123456789abcdef", t0);
  EXPECT_FALSE(p.Take("0123456789abcdeX", t0));
  EXPECT_TRUE(p.Take("0123456789abcdef", t0));
  EXPECT_FALSE(p.Take("0123456789abcdef", t0));
}

class PairTest : public testing::AppTest {
 protected:
  static constexpr std::string_view kCode = "0123456789abcdef-code";

  void SetUp() override {
    testing::AppTest::SetUp();
    cfg().PairCodes = codes_;
  }
  Response PairWith(std::string body, const std::string& remote = "192.168.1.7:50000") {
    return Do("POST", "/v1/home/pair", {}, std::move(body), remote);
  }
  static std::string Body(std::string_view code, std::string_view name) {
    platform::json::OrderedJson j = {{"code", code}, {"name", name}};
    return platform::json::Marshal(j);
  }
  // Offers kCode now and pairs with it as name; gives the token.
  std::string PairNamed(std::string_view name) {
    codes_->Offer(kCode, now_);
    const Response r = PairWith(Body(kCode, name));
    EXPECT_EQ(r.status, 200) << r.body;
    auto j = platform::json::Parse(r.body);
    if (!j) return {};
    return (*j)["token"].get<std::string>();
  }

  std::shared_ptr<PairCodes> codes_ = std::make_shared<PairCodes>();
};

TEST_F(PairTest, PairsAndTheTokenWorks) {
  codes_->Offer(kCode, now_);
  const Response r = PairWith(Body(kCode, "  Anna's phone \n"));
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  auto j = platform::json::Parse(r.body);
  ASSERT_TRUE(j);
  const std::string token = (*j)["token"].get<std::string>();
  EXPECT_EQ(token.size(), 43u);
  const auto app = store_->SenderFor(token);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->ID, (*j)["id"].get<std::string>());
  EXPECT_EQ(app->Name, "Anna's phone");
  EXPECT_TRUE(LoggedWith("ui: paired \"Anna's phone\" from 192.168.1.7 with a code from the home"));
  // Used up: the same code again is a miss.
  const Response again = PairWith(Body(kCode, "Other"));
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body,
            "{\"error\":\"that isn't the code written over Matter, or it's over two minutes old\"}\n");
  EXPECT_TRUE(LoggedWith("ui: wrong or old pairing code from 192.168.1.7"));
}

TEST_F(PairTest, Refusals) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string error;
  };
  const std::string name64(64, 'n');
  const Case cases[] = {
      {"empty body", "", 400, "couldn't read the body"},
      {"text after the object", Body(kCode, "A") + " {}", 400, "couldn't read the body"},
      {"code not a text", R"({"code": 5, "name": "A"})", 400, "couldn't read the body"},
      {"not JSON", "code=1", 400, "couldn't read the body"},
      {"over 4096 bytes", Body(kCode, std::string(5000, 'a')), 413, "over 4096 bytes"},
      {"name of 65 bytes", Body(kCode, name64 + "n"), 400, "the name must be 1 to 64 bytes on one line"},
      {"line feed inside", Body(kCode, "a\nb"), 400, "the name must be 1 to 64 bytes on one line"},
      {"carriage return inside", Body(kCode, "a\rb"), 400, "the name must be 1 to 64 bytes on one line"},
      {"not UTF-8", "{\"code\": \"" + std::string(kCode) + "\", \"name\": \"a\xff\"}", 400, ""},
  };
  for (const Case& c : cases) {
    codes_->Offer(kCode, now_);
    const Response r = PairWith(c.body);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n") << c.name;
    }
  }
  // None of them used the code up or counted as a miss.
  EXPECT_EQ(PairWith(Body(kCode, name64)).status, 200);
}

TEST_F(PairTest, BlankNameAndNoPassword) {
  const std::string token = PairNamed("  \t ");
  EXPECT_EQ(store_->SenderFor(token)->Name, "Brivanta app");

  ASSERT_NO_FATAL_FAILURE(ClearPassword());
  codes_->Offer(kCode, now_);
  const Response r = PairWith(Body(kCode, "A"));
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(r.body, "{\"error\":\"set the web page's password first\"}\n");
}

TEST_F(PairTest, WithoutPairCodesEveryCodeIsWrong) {
  cfg().PairCodes = nullptr;
  EXPECT_EQ(PairWith(Body(kCode, "A")).status, 401);
}

TEST_F(PairTest, FiveMissesBlockUntilTheFirstIsOld) {
  codes_->Offer(kCode, now_);
  const Clock::time_point start = now_;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(PairWith(Body("wrong-code-0123456789", "A")).status, 401) << i;
    now_ += seconds(10);
  }
  // Even the right code is refused now, with the wait in whole seconds.
  codes_->Offer(kCode, now_);
  Response r = PairWith(Body(kCode, "A"));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "{\"error\":\"too many wrong codes; try again later\"}\n");
  EXPECT_EQ(r.Header("Retry-After"), "851");  // 900 s - 50 s, plus 1
  // Another client is not blocked (and its try uses the code up).
  EXPECT_EQ(PairWith(Body("wrong-code-0123456789", "A"), "192.168.1.8:1").status, 401);

  now_ = start + std::chrono::minutes(15) + seconds(1);
  codes_->Offer(kCode, now_);
  EXPECT_EQ(PairWith(Body(kCode, "A")).status, 200);
}

// Wrong codes from many addresses (each under its own limit) give the first
// line whole and then one count when the minute ends.
TEST_F(PairTest, WrongCodesAreCountedNotEachLogged) {
  platform::testing::FakeClock clock;
  cfg().clock = &clock;
  // The server goes before the clock it was given.
  struct serverFirst {
    std::unique_ptr<Server>& server;
    ~serverFirst() { server.reset(); }
  } stop{server_};
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(PairWith(Body("wrong-code-0123456789", "A"), fmt::format("192.168.1.{}:1", i)).status, 401) << i;
  }
  EXPECT_EQ(logged_, std::vector<std::string>{"ui: wrong or old pairing code from 192.168.1.1"});
  clock.Advance(std::chrono::minutes(1));
  EXPECT_EQ(logged_, (std::vector<std::string>{"ui: wrong or old pairing code from 192.168.1.1",
                                               "ui: 19 more wrong or old pairing codes in the last minute"}));
}

TEST_F(PairTest, SameNameReplacesAndTheNinthPushesOutTheOldest) {
  const std::string first = PairNamed("Phone");
  now_ += seconds(1);
  const std::string second = PairNamed("Phone");
  EXPECT_FALSE(store_->SenderFor(first));
  EXPECT_TRUE(store_->SenderFor(second));
  EXPECT_EQ(As(first, "POST", "/v1/home/push/messages").status, 401);

  std::vector<std::string> tokens{second};
  for (int i = 0; i < 8; ++i) {
    now_ += seconds(1);
    tokens.push_back(PairNamed("App " + std::to_string(i)));
  }
  EXPECT_FALSE(store_->SenderFor(tokens[0]));
  for (std::size_t i = 1; i < tokens.size(); ++i) EXPECT_TRUE(store_->SenderFor(tokens[i])) << i;
}

TEST_F(PairTest, SignIn) {
  const std::string token = Pair("Tablet");
  struct Case {
    const char* name;
    std::string auth;
    std::string next;
    std::string location;
    bool cookie;
  };
  const Case cases[] = {
      {"signed in to next", "Bearer " + token, "/devices", "/devices", true},
      {"another site", "Bearer " + token, "https://evil.example/", "/", true},
      {"scheme-relative", "Bearer " + token, "//evil.example/", "/", true},
      {"no token keeps next", "", "/devices?x=1", "/login?next=%2Fdevices%3Fx%3D1", false},
      {"a wrong token", "Bearer nope", "/logs", "/login?next=%2Flogs", false},
  };
  for (const Case& c : cases) {
    const Response r = Do("GET", "/v1/home/signin?next=" + queryEscape(c.next), c.auth);
    EXPECT_EQ(r.status, 303) << c.name;
    EXPECT_EQ(r.Header("Location"), c.location) << c.name;
    EXPECT_EQ(!r.Header("Set-Cookie").empty(), c.cookie) << c.name;
  }
  EXPECT_TRUE(LoggedWith("ui: \"Tablet\" opened the web page with its pairing"));
}

TEST_F(PairTest, Unpair) {
  const std::string token = Pair("Tablet");
  const std::string other = Pair("Phone");
  const auto id = store_->SenderFor(token)->ID;
  (void)server();
  // A flow of this app and one of the other.
  auto flowOf = [](std::string owner) {
    pendingAdd f;
    f.owner = std::move(owner);
    return f;
  };
  const std::string dropped = server_->adds().adding.put(flowOf("app:" + id), now_);
  const std::string kept = server_->adds().adding.put(flowOf("app:" + store_->SenderFor(other)->ID), now_);

  EXPECT_EQ(Do("DELETE", "/v1/home/pair", "Bearer nope").status, 401);
  const Response r = Do("DELETE", "/v1/home/pair", "Bearer " + token);
  EXPECT_EQ(r.status, 204);
  EXPECT_TRUE(r.body.empty());
  EXPECT_FALSE(store_->SenderFor(token));
  EXPECT_TRUE(store_->SenderFor(other));
  EXPECT_TRUE(LoggedWith("ui: \"Tablet\" unpaired itself"));
  EXPECT_EQ(Do("DELETE", "/v1/home/pair", "Bearer " + token).status, 401);
  EXPECT_FALSE(server_->adds().adding.take(dropped, "app:" + id, now_));
  EXPECT_TRUE(server_->adds().adding.take(kept, "app:" + store_->SenderFor(other)->ID, now_));
}

}  // namespace
}  // namespace brivanta::ui
