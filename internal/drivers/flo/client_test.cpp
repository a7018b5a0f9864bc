#include "internal/drivers/flo/client.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "internal/drivers/flo/fake_cloud_test.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::flo {
namespace {

using namespace std::chrono_literals;

class FloClientTest : public ::testing::Test {
 protected:
  FloClientTest() {
    cloud.legacyStamp = 1768496400;  // the fake clock's start: 2026-01-15 17:00:00 UTC
    cloud.setDevice("dev1", {{"deviceType", "flo_device_v2"}, {"nickname", "Main"}});
    c = fresh();
  }
  std::unique_ptr<Client> fresh() {
    auto n = std::make_unique<Client>(cloud.settings());
    n->Email = "a@example.com";
    n->Password = "pw";
    n->HTTP = cloud.http();
    n->Clock = &clock;
    n->Saved = [this](const Session& s) {
      std::lock_guard lk(mu);
      saved.push_back(s);
    };
    return n;
  }
  std::vector<Session> savedSessions() {
    std::lock_guard lk(mu);
    return saved;
  }
  Session ssoSession(std::string token, std::chrono::seconds life = 1h) {
    return {.Token = std::move(token),
            .Expires = clock.Wall() + life,
            .Refresh = "refresh-0",
            .UserID = "u1",
            .SSO = true};
  }

  platform::Context ctx = platform::Context::Background();
  testing::fakeCloud cloud;
  platform::testing::FakeClock clock;
  std::mutex mu;
  std::vector<Session> saved;
  std::unique_ptr<Client> c;
};

TEST_F(FloClientTest, FirstCallSignsInByTheLegacySchemeWithTheHeaders) {
  EXPECT_TRUE(cloud.requests().empty());
  auto in = c->Device(ctx, "dev1");
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ(in->Nickname, "Main");
  EXPECT_EQ(cloud.count("POST /api/v1/users/auth"), 1);
  EXPECT_EQ(cloud.count("POST /prod/v1/oauth2/token"), 0);

  auto login = cloud.requests("POST /api/v1/users/auth");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(login[0].body), (nlohmann::json{{"username", "a@example.com"}, {"password", "pw"}}));
  EXPECT_EQ(login[0].Header("Authorization"), "");
  auto dev = cloud.requests("GET /api/v2/devices/dev1");
  ASSERT_EQ(dev.size(), 1u);
  EXPECT_EQ(dev[0].Header("Authorization"), "legacy-1");  // the bare token
  EXPECT_EQ(dev[0].Header("Accept"), "application/json, text/plain, */*");
  EXPECT_EQ(dev[0].Header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(dev[0].Header("Origin"), "https://app.example.test");
  EXPECT_EQ(dev[0].Header("Referrer"), "https://app.example.test/home");
  EXPECT_TRUE(dev[0].Header("User-Agent").starts_with("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_2)"));

  const auto s = savedSessions();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].Token, "legacy-1");
  EXPECT_EQ(s[0].UserID, "u1");
  EXPECT_FALSE(s[0].SSO);
  EXPECT_EQ(s[0].Expires, clock.Wall() + 1h - 1min);
  EXPECT_EQ(Session::fromJSON(s[0].toJSON()), s[0]);
  EXPECT_EQ(s[0].toJSON().dump(), R"({"token":"legacy-1","expires":"2026-01-15T17:59:00Z","user_id":"u1"})");

  // Still valid: no sign-in; at the expiry: a new one.
  ASSERT_TRUE(c->Device(ctx, "dev1"));
  EXPECT_EQ(cloud.count("POST /api/v1/users/auth"), 1);
  clock.Advance(59min);
  ASSERT_TRUE(c->Device(ctx, "dev1"));
  EXPECT_EQ(cloud.count("POST /api/v1/users/auth"), 2);
}

TEST_F(FloClientTest, SingleSignOnAfterTheLegacyFailsAndLooksUpTheUser) {
  cloud.queue("POST /api/v1/users/auth", 500);
  cloud.lifetime = 0;  // the service's default hour
  ASSERT_TRUE(c->Login(ctx));
  const Session s = c->Current();
  EXPECT_EQ(s.Token, "sso-1");
  EXPECT_EQ(s.Refresh, "refresh-1");
  EXPECT_EQ(s.UserID, "u1");
  EXPECT_TRUE(s.SSO);
  EXPECT_EQ(s.Expires, clock.Wall() + 59min);
  auto sso = cloud.requests("POST /prod/v1/oauth2/token");
  ASSERT_EQ(sso.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sso[0].body),
            (nlohmann::json{{"username", "a@example.com"}, {"password", "pw"}, {"client_id", "abcdefghijklmnopqrstuvwxyz"}}));
  auto me = cloud.requests("GET /api/v2/users/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].Header("Authorization"), "Bearer sso-1");

  auto homes = c->Locations(ctx);
  ASSERT_TRUE(homes) << homes.error().Text();
  ASSERT_EQ(homes->size(), 1u);
  EXPECT_EQ((*homes)[0].ID, "home1");
  ASSERT_EQ((*homes)[0].Devices.size(), 1u);
  EXPECT_EQ((*homes)[0].Devices[0].ID, "dev1");
  auto list = cloud.requests("GET /api/v2/users/u1");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].raw_query, "expand=locations");
}

TEST_F(FloClientTest, ASingleSignOnSessionRefreshesAndNeverTriesTheLegacy) {
  c->Resume(ssoSession("sso-old", 10min));
  // The refresh answer is wrapped in "token" (which alone counts) and has no
  // refresh token: the old one stays.
  cloud.queue("POST /prod/v1/oauth2/token", 200,
              R"({"access_token":"top","token":{"access_token":"sso-9","expires_in":120}})");
  clock.Advance(10min);
  cloud.queue("GET /api/v2/devices/dev1", 200, "{}");  // only sso-9 is valid for the fake, so script the read
  auto in = c->Device(ctx, "dev1");
  ASSERT_TRUE(in) << in.error().Text();
  auto refresh = cloud.requests("POST /prod/v1/oauth2/token");
  ASSERT_EQ(refresh.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(refresh[0].body),
            (nlohmann::json{{"grant_type", "refresh_token"}, {"refresh_token", "refresh-0"},
                            {"client_id", "abcdefghijklmnopqrstuvwxyz"}}));
  const Session s = c->Current();
  EXPECT_EQ(s.Token, "sso-9");
  EXPECT_EQ(s.Refresh, "refresh-0");
  EXPECT_EQ(s.Expires, clock.Wall() + 1min);
  ASSERT_EQ(savedSessions().size(), 1u);
  EXPECT_EQ(cloud.requests("GET /api/v2/devices/dev1")[0].Header("Authorization"), "Bearer sso-9");

  // A refused refresh falls back to signing in, by single sign-on only.
  clock.Advance(2min);
  cloud.queue("POST /prod/v1/oauth2/token", 400);
  cloud.queue("POST /prod/v1/oauth2/token", 401);
  auto r = c->Device(ctx, "dev1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "flo: Moen SSO login: HTTP 401");
  EXPECT_TRUE(BadLogin(r.error()));
  EXPECT_EQ(cloud.count("POST /api/v1/users/auth"), 0);
  EXPECT_EQ(c->Current().Token, "sso-9");  // a failure keeps the session
}

TEST_F(FloClientTest, FailuresOfBothSchemes) {
  // A legacy 500 and a refused single sign-on: the refusal alone, held off.
  cloud.queue("POST /api/v1/users/auth", 500);
  cloud.queue("POST /prod/v1/oauth2/token", 401);
  auto r = c->Login(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "flo: Moen SSO login: HTTP 401");
  auto held = c->Login(ctx);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().Text(),
            "flo: Moen SSO login: HTTP 401; not trying again for 15m0s (check the Moen password)");
  EXPECT_TRUE(BadLogin(held.error()));
  EXPECT_EQ(cloud.count("POST /prod/v1/oauth2/token"), 1);  // nothing sent

  // A legacy refusal and a single sign-on that fails otherwise: both, no hold-off.
  auto d = fresh();
  cloud.queue("POST /api/v1/users/auth", 401);
  cloud.queue("POST /prod/v1/oauth2/token", 502);
  r = d->Login(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "flo: Moen SSO login: HTTP 502 (the legacy login: flo: login: HTTP 401)");
  EXPECT_FALSE(BadLogin(r.error()));
  EXPECT_TRUE(d->Login(ctx));

  // Answers without what they must give.
  auto e = fresh();
  cloud.queue("POST /api/v1/users/auth", 200, R"({"token":"t"})");
  cloud.queue("POST /prod/v1/oauth2/token", 200, R"({"refresh_token":"r"})");
  r = e->Login(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "flo: Moen SSO login gave no access token (the legacy login: flo: login gave no token)");
  cloud.queue("POST /api/v1/users/auth", 500);
  cloud.queue("GET /api/v2/users/me", 200, R"({"id":""})");
  r = e->Login(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "flo: users/me gave no ID (the legacy login: flo: login: HTTP 500)");
  cloud.queue("POST /api/v1/users/auth", 200, R"({"token":5})");
  cloud.queue("POST /prod/v1/oauth2/token", 200, "not json");
  r = e->Login(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("flo: Moen SSO login: json: ")) << r.error().Text();
  EXPECT_TRUE(r.error().Text().find("(the legacy login: flo: login: json: cannot decode number into \"token\"") !=
              std::string::npos)
      << r.error().Text();
}

TEST_F(FloClientTest, TheHoldOffDoublesAndASignInResetsIt) {
  auto refuse = [&] {
    cloud.queue("POST /api/v1/users/auth", 401);
    cloud.queue("POST /prod/v1/oauth2/token", 403);
  };
  auto leftAfter = [&]() -> std::string {
    auto r = c->Login(ctx);
    return r ? "signed in" : r.error().Text();
  };
  refuse();
  EXPECT_EQ(leftAfter(), "flo: Moen SSO login: HTTP 403");
  clock.Advance(15min);
  refuse();
  EXPECT_EQ(leftAfter(), "flo: Moen SSO login: HTTP 403");
  clock.Advance(29min + 40s);
  EXPECT_EQ(leftAfter(), "flo: Moen SSO login: HTTP 403; not trying again for 0s (check the Moen password)");
  clock.Advance(20s);
  refuse();
  EXPECT_EQ(leftAfter(), "flo: Moen SSO login: HTTP 403");
  clock.Advance(1s);
  EXPECT_EQ(leftAfter(), "flo: Moen SSO login: HTTP 403; not trying again for 1h0m0s (check the Moen password)");

  // During a hold-off a valid token goes on working, and calls that would
  // sign in fail at once.
  auto d = fresh();
  d->Resume({.Token = "legacy-x", .Expires = clock.Wall() + 1h, .Refresh = "", .UserID = "", .SSO = false});
  cloud.queue("POST /api/v1/users/auth", 401);
  cloud.queue("POST /prod/v1/oauth2/token", 401);
  ASSERT_FALSE(d->Login(ctx));
  cloud.queue("GET /api/v2/devices/dev1", 200, R"({"nickname":"held"})");
  auto in = d->Device(ctx, "dev1");
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ(in->Nickname, "held");
  const int sent = static_cast<int>(cloud.requests().size());
  auto homes = d->Locations(ctx);
  ASSERT_FALSE(homes);
  EXPECT_TRUE(homes.error().Text().ends_with("not trying again for 15m0s (check the Moen password)"));
  EXPECT_EQ(static_cast<int>(cloud.requests().size()), sent);

  // A successful sign-in ends it, and the next refusal starts at 15 minutes.
  clock.Advance(15min);
  ASSERT_TRUE(d->Login(ctx));
  cloud.queue("POST /prod/v1/oauth2/token", 401);
  cloud.queue("POST /api/v1/users/auth", 401);
  ASSERT_FALSE(d->Login(ctx));
  auto again = d->Login(ctx);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Text().ends_with("not trying again for 15m0s (check the Moen password)"));
}

TEST_F(FloClientTest, A401RenewsOnceAndRepeatsOnce) {
  ASSERT_TRUE(c->Login(ctx));
  cloud.revoke("legacy-1");
  ASSERT_TRUE(c->Device(ctx, "dev1"));
  EXPECT_EQ(cloud.count("POST /api/v1/users/auth"), 2);
  EXPECT_EQ(c->Current().Token, "legacy-2");

  cloud.queue("GET /api/v2/devices/dev1", 401);
  cloud.queue("GET /api/v2/devices/dev1", 401);
  auto r = c->Device(ctx, "dev1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "flo: device: HTTP 401");
  const StatusError* st = platform::As<StatusError>(r.error());
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->Code, 401);
  EXPECT_EQ(st->Op, "device");
  EXPECT_EQ(cloud.count("POST /api/v1/users/auth"), 3);
}

TEST_F(FloClientTest, RenewalsWantedAtOnceCollapseIntoOne) {
  ASSERT_TRUE(c->Login(ctx));
  cloud.revoke("legacy-1");
  std::vector<std::future<bool>> calls;
  for (int i = 0; i < 4; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return static_cast<bool>(c->Device(ctx, "dev1")); }));
  }
  for (auto& f : calls) EXPECT_TRUE(f.get());
  EXPECT_EQ(cloud.count("POST /api/v1/users/auth"), 2);
}

TEST_F(FloClientTest, ValvePingAndEmptyAnswers) {
  auto in = c->SetValve(ctx, "dev1", false);
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ(in->Valve.Target, "closed");
  auto post = cloud.requests("POST /api/v2/devices/dev1");
  ASSERT_EQ(post.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(post[0].body), (nlohmann::json{{"valve", {{"target", "closed"}}}}));

  ASSERT_TRUE(c->Ping(ctx));
  clock.Advance(49s);
  ASSERT_TRUE(c->Ping(ctx));
  EXPECT_EQ(cloud.count("POST /api/v2/presence/me"), 1);
  EXPECT_EQ(cloud.requests("POST /api/v2/presence/me")[0].body, "");
  clock.Advance(1s);
  cloud.queue("POST /api/v2/presence/me", 500);
  auto failed = c->Ping(ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "flo: presence: HTTP 500");
  ASSERT_TRUE(c->Ping(ctx));  // a failed ping also waits
  EXPECT_EQ(cloud.count("POST /api/v2/presence/me"), 2);

  for (const char* body : {"", " \n\t"}) {
    cloud.queue("GET /api/v2/devices/dev1", 200, body);
    auto empty = c->Device(ctx, "dev1");
    ASSERT_TRUE(empty) << empty.error().Text();
    EXPECT_EQ(empty->ID, "");
  }
  cloud.queue("GET /api/v2/devices/dev1", 200, R"({"isConnected":"yes"})");
  auto bad = c->Device(ctx, "dev1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "flo: device: json: cannot decode string into \"isConnected\" of type bool");
  cloud.queue("GET /api/v2/devices/dev1", 200, R"({"id":")" + std::string(kAnswerLimit, 'x') + "\"}");
  bad = c->Device(ctx, "dev1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("flo: device: json: ")) << bad.error().Text();
}

TEST(FloSettings, EachMissingOrBadSettingIsNamedAndNothingIsSent) {
  const Settings good{.API = "api.example.test",
                      .Login = "login.example.test:8443",
                      .TokenHost = "sso.example.test",
                      .Origin = "https://app.example.test",
                      .ClientID = "0123456789abcdefghijklmnop",
                      .RootsPEM = ""};
  EXPECT_TRUE(checkSettings(good));
  struct Case {
    std::string Settings::*field;
    const char* value;
    const char* err;
  } const cases[] = {
      {&Settings::API, "", "flo: the Moen Flo API host isn't set (BRIVANTA_FLO_API); the helper can't sign in"},
      {&Settings::Login, "", "flo: the Moen Flo sign-in host isn't set (BRIVANTA_FLO_LOGIN); the helper can't sign in"},
      {&Settings::TokenHost, "",
       "flo: the Moen Flo token host isn't set (BRIVANTA_FLO_TOKEN_HOST); the helper can't sign in"},
      {&Settings::Origin, "",
       "flo: the Moen Flo web app's origin isn't set (BRIVANTA_FLO_ORIGIN); the helper can't sign in"},
      {&Settings::ClientID, "",
       "flo: the Moen Flo client ID isn't set (BRIVANTA_FLO_CLIENT_ID); the helper can't sign in"},
      {&Settings::API, "evil.test/x?", "flo: BRIVANTA_FLO_API \"evil.test/x?\" isn't a host name"},
      {&Settings::Login, "user@host", "flo: BRIVANTA_FLO_LOGIN \"user@host\" isn't a host name"},
      {&Settings::Origin, "http://app.test", "flo: BRIVANTA_FLO_ORIGIN \"http://app.test\" isn't an https origin"},
      {&Settings::ClientID, "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       "flo: BRIVANTA_FLO_CLIENT_ID isn't 26 lower-case letters and digits"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.err);
    Settings s = good;
    s.*k.field = k.value;
    auto r = checkSettings(s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), k.err);
  }

  testing::fakeCloud cloud;
  Settings s = cloud.settings();
  s.ClientID.clear();
  Client c(s);
  c.HTTP = cloud.http();
  auto r = c.Login(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "flo: the Moen Flo client ID isn't set (BRIVANTA_FLO_CLIENT_ID); the helper can't sign in");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST(FloInfo, ParseTheRecord) {
  auto in = ParseInfo(R"({"id":"d","macAddress":"AA-BB-CC-DD-EE-FF","nickname":"N","deviceType":"puck_oem",
    "deviceModel":"M","serialNumber":"S","fwVersion":"1.2.3","isConnected":true,"location":{"id":"L"},
    "valve":{"target":"closed","lastKnown":"open"},"systemMode":{"target":"home"},
    "telemetry":{"current":{"tempF":68,"humidity":41.5}},"notifications":{"pending":{"criticalCount":2}},
    "battery":{"level":55.9},"hardwareThresholds":{"battery":{"okMin":15}},"fwProperties":{"telemetry_water":true},
    "unknown":[1,2]})");
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ(in->MAC, "AA-BB-CC-DD-EE-FF");
  EXPECT_EQ(in->LocationID, "L");
  EXPECT_EQ(in->Valve.Target, "closed");
  EXPECT_EQ(in->Valve.LastKnown, "open");
  EXPECT_EQ(in->Telemetry.TempF, 68.0);
  EXPECT_EQ(in->Telemetry.Humidity, 41.5);
  EXPECT_FALSE(in->Telemetry.GPM.has_value());
  EXPECT_EQ(in->Notifications.Critical, 2);
  EXPECT_EQ(in->BatteryLevel, 55.9);
  EXPECT_EQ(in->BatteryOKMin, 15.0);
  EXPECT_EQ(in->Water, true);
  EXPECT_TRUE(in->Connected);

  auto bare = ParseInfo("{}");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->BatteryLevel.has_value());
  EXPECT_FALSE(bare->Water.has_value());
  for (const char* bad : {"[]", R"({"battery":{"level":"x"}})", R"({"notifications":{"pending":{"criticalCount":1.5}}})",
                          R"({"telemetry":[]})", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseInfo(bad));
  }
}

}  // namespace
}  // namespace brivanta::drivers::flo
