// The saved entry, linking an account into accounts.json with the user's
// earlier choices, rotated refresh tokens written back (and tried again when
// a write fails), and the sign-ins waiting for a code.
#include "internal/drivers/blink/link.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "internal/drivers/blink/fake_cloud_test.h"
#include "platform/file.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/temp_dir.h"

namespace brivanta::drivers::blink {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using testing::FakeBlink;

TEST(BlinkEntry, JSONKeepsItsKeysAndLeavesEmptiesOut) {
  BlinkAccount a{.Email = "me@example.com", .HardwareID = "HW", .Refresh = "R", .Tier = "u011", .AccountID = 42};
  EXPECT_EQ(a.toJSON().dump(),
            R"({"email":"me@example.com","hardware_id":"HW","refresh_token":"R","tier":"u011","account_id":42})");
  a.Networks = {{.ID = 7, .Name = "Home"}, {.ID = 8, .Hidden = true}};
  a.Cameras = {{.ID = 1, .NetworkID = 7, .Kind = "mini", .Battery = true, .SaveBattery = true}, {.ID = 2}};
  const std::string text = a.toJSON().dump();
  EXPECT_NE(text.find(R"("networks":[{"id":7,"name":"Home"},{"id":8,"hidden":true}])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("cameras":[{"id":1,"network_id":7,"kind":"mini","battery":true,"save_battery":true},)"
                      R"({"id":2,"network_id":0}])"),
            std::string::npos)
      << text;
  auto back = BlinkAccount::fromJSON(a.toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->toJSON().dump(), text);
  EXPECT_TRUE(back->Complete());
  EXPECT_FALSE(BlinkAccount{}.Complete());
  EXPECT_EQ(blinkDetail(a), "2 systems, 2 cameras");
  a.Networks.resize(1);
  a.Cameras.resize(1);
  EXPECT_EQ(blinkDetail(a), "1 system, 1 camera");
  EXPECT_EQ(blinkDetail(BlinkAccount{}), "0 systems, 0 cameras");
  a.Cameras.push_back({.ID = 3, .Name = "Door", .Kind = "doorbell"});
  EXPECT_EQ(blinkFound(a), (std::vector<std::string>{"Home (system: arm and disarm)", "Blink camera (Blink Mini)",
                                                      "Door (Blink Video Doorbell)"}));
  EXPECT_FALSE(BlinkAccount::fromJSON(nlohmann::ordered_json::parse(R"({"account_id":"x"})")));
}

struct BlinkLink : ::testing::Test {
  FakeBlink fake;
  platform::testing::TempDir dir{"blink-link"};
  Context ctx = Context::Background();

  std::string Dir() const { return dir.path(); }

  platform::Result<BlinkAccount> Link(std::string_view email) {
    auto s = blinkSignIn(ctx, Dir(), email, "secret", fake.Cloud());
    if (!s) return platform::Fail(s.error());
    return linkBlink(ctx, Dir(), email, *s->login, fake.Cloud());
  }
};

TEST_F(BlinkLink, SavesTheAccountAndKeepsChoicesOnTheNextSignIn) {
  {
    std::lock_guard lock(fake.mu);
    fake.homeReply = R"({"networks":[{"id":7,"name":"Home"},{"id":8,"name":"Cabin"}],
        "cameras":[{"id":1,"network_id":7,"name":"Yard","battery":"ok"},{"id":2,"network_id":0}],
        "owls":[{"id":3,"network_id":8,"name":"Hall"}]})";
  }
  auto a = Link("  Me@Example.com ");
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->Email, "Me@Example.com");
  EXPECT_EQ(a->Refresh, "R1");
  EXPECT_EQ(a->HardwareID.size(), 36u);
  ASSERT_EQ(a->Cameras.size(), 2u) << "a camera without a system is left out";
  EXPECT_EQ(blinkDetail(*a), "2 systems, 2 cameras");
  struct stat st {};
  ASSERT_EQ(::stat((Dir() + "/accounts.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // The user hides a system and a camera and saves battery on another.
  ASSERT_TRUE(accounts::UpdateDriverList<BlinkAccount>(
      Dir(), "blink", [](std::vector<BlinkAccount> list) -> platform::Result<std::vector<BlinkAccount>> {
        list[0].Networks[1].Hidden = true;
        list[0].Cameras[0].SaveBattery = true;
        list[0].Cameras[1].Hidden = true;
        return list;
      }));
  {
    std::lock_guard lock(fake.mu);
    fake.homeReply = R"({"networks":[{"id":8,"name":"Cabin"}],
        "cameras":[{"id":1,"network_id":7,"name":"Yard","battery":"ok"}],"owls":[{"id":3,"network_id":8}]})";
  }
  auto again = Link("me@example.com");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->HardwareID, a->HardwareID) << "one device identity per account";
  ASSERT_EQ(again->Networks.size(), 1u) << "a system Blink no longer lists is dropped";
  EXPECT_TRUE(again->Networks[0].Hidden);
  EXPECT_TRUE(again->Cameras[0].SaveBattery);
  EXPECT_TRUE(again->Cameras[1].Hidden);
  auto saved = accounts::Load(Dir());
  ASSERT_TRUE(saved);
  EXPECT_EQ(accounts::ListOf<BlinkAccount>(*saved, "blink").size(), 1u);
  // No longer on battery: no battery saving.
  {
    std::lock_guard lock(fake.mu);
    fake.homeReply = R"({"networks":[{"id":8}],"cameras":[{"id":1,"network_id":7}]})";
  }
  auto wired = Link("me@example.com");
  ASSERT_TRUE(wired);
  EXPECT_FALSE(wired->Cameras[0].SaveBattery);
  // Another account goes beside it.
  auto other = Link("you@example.com");
  ASSERT_TRUE(other);
  saved = accounts::Load(Dir());
  ASSERT_TRUE(saved);
  EXPECT_EQ(accounts::ListOf<BlinkAccount>(*saved, "blink").size(), 2u);
}

TEST_F(BlinkLink, SignInRefusals) {
  for (auto [email, password] : {std::pair{"", "x"}, std::pair{"  ", "x"}, std::pair{"me@example.com", ""}}) {
    auto r = blinkSignIn(ctx, Dir(), email, password, fake.Cloud());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "enter the email and password you use in the Blink app");
  }
  auto wrong = blinkSignIn(ctx, Dir(), "me@example.com", "wrong", fake.Cloud());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Text(), "Blink refused the email or password");
  {
    std::lock_guard lock(fake.mu);
    fake.signInStatus = 502;
  }
  auto down = blinkSignIn(ctx, Dir(), "me@example.com", "secret", fake.Cloud());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().Text(), "couldn't sign in to Blink: blink: sign-in: HTTP 502");
}

TEST_F(BlinkLink, RotatedTokensAreWrittenBackAndRetried) {
  auto a = Link("me@example.com");
  ASSERT_TRUE(a) << a.error().Text();
  std::vector<std::string> logs;
  platform::testing::FakeClock clock;
  auto c = accountClient(*a, Dir(), [&logs](std::string_view l) { logs.emplace_back(l); }, fake.Cloud(), &clock);
  ASSERT_TRUE(c->Homescreen(ctx));  // the refresh rotates R1 to R2
  auto saved = accounts::Load(Dir());
  ASSERT_TRUE(saved);
  EXPECT_EQ(accounts::ListOf<BlinkAccount>(*saved, "blink").at(0).Refresh, "R2");
  EXPECT_TRUE(logs.empty());

  // A write that fails is tried again later, with the newest token.
  int fails = 2;
  std::vector<std::string> written;
  std::mutex mu;
  auto flaky = accountClient(*a, Dir(), [&logs](std::string_view l) { logs.emplace_back(l); }, fake.Cloud(), &clock,
                             [&](const std::string& r) -> platform::Result<void> {
                               std::lock_guard lock(mu);
                               if (fails-- > 0) return platform::Fail(platform::Error("disk full"));
                               written.push_back(r);
                               return {};
                             });
  flaky->SetRefresh("R2");
  {
    std::lock_guard lock(fake.mu);
    fake.refresh = "R2";
    fake.nextRefresh = "R3";
  }
  ASSERT_TRUE(flaky->RefreshNow(ctx));
  EXPECT_EQ(logs, std::vector<std::string>{"blink me@example.com: keeping the new sign-in: disk full"});
  clock.Advance(30s);
  EXPECT_EQ(logs.size(), 2u) << "tried again after 30 s";
  clock.Advance(59s);
  EXPECT_TRUE(written.empty()) << "then after 60 s";
  clock.Advance(1s);
  EXPECT_EQ(written, std::vector<std::string>{"R3"});
  clock.Advance(1h);
  EXPECT_EQ(written.size(), 1u);
}

TEST(BlinkPending, HeldForFifteenMinutes) {
  platform::testing::FakeClock clock;
  auto h = blinkHold(nullptr, "me@example.com", &clock);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->size(), 32u);
  auto found = blinkTake(*h, &clock);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->email, "me@example.com");
  EXPECT_TRUE(blinkTake(*h, &clock)) << "a take leaves it for another code";
  clock.Advance(15min);
  EXPECT_FALSE(blinkTake(*h, &clock));
  auto h2 = blinkHold(nullptr, "x", &clock);
  ASSERT_TRUE(h2);
  blinkDrop(*h2);
  EXPECT_FALSE(blinkTake(*h2, &clock));
}

}  // namespace
}  // namespace brivanta::drivers::blink
