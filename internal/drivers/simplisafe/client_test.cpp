// The cloud client against the fake authorisation service and API on
// loopback HTTPS, on a fake clock.
#include "internal/drivers/simplisafe/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/drivers/simplisafe/testing/fake_cloud.h"
#include "platform/http/client.h"
#include "platform/strings.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::simplisafe {
namespace {

using namespace std::chrono_literals;
using platform::Context;
using testing::FakeCloud;
using testing::Host;

const StatusError* statusOf(const platform::Error& e) { return platform::As<StatusError>(e); }

// A roots setting whose file can't be read trusts no server, rather than
// quietly falling back to the system's roots.
TEST(SimpliSafeEndpoints, UnreadableRootsTrustNothing) {
  ::setenv("BRIVANTA_SIMPLISAFE_ROOTS", "/nonexistent/simplisafe-roots.pem", 1);
  const Endpoints e = EndpointsFromEnvironment();
  ::unsetenv("BRIVANTA_SIMPLISAFE_ROOTS");
  EXPECT_FALSE(e.RootsPEM.empty());
  EXPECT_EQ(e.RootsPEM.find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST(SimpliSafePKCE, ChallengeOfTheRFC7636Example) {
  // RFC 7636, appendix B.
  EXPECT_EQ(Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SimpliSafePKCE, VerifierAndDeviceIDShapes) {
  for (int i = 0; i < 20; ++i) {
    auto v = Verifier();
    ASSERT_TRUE(v);
    EXPECT_LE(v->size(), 54u);
    EXPECT_GE(v->size(), 43u);
    for (char c : *v) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << *v;
    auto made = DeviceID();
    ASSERT_TRUE(made);
    const std::string id = *made;
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
    EXPECT_EQ(id, platform::ToUpperASCII(id));
  }
}

TEST(SimpliSafePKCE, AuthURLCarriesTheQueryInKeyOrder) {
  Endpoints e;
  e.Auth = "https://auth.example";
  e.API = "https://api.example";
  const std::string url = AuthURL(e, "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "DEV-1");
  EXPECT_EQ(url,
            "https://auth.example/authorize?audience=https%3A%2F%2Fapi.example%2F&auth0Client=" +
                std::string(kAuth0Client) + "&client_id=" + std::string(kClientID) +
                "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&device=iPhone"
                "&device_id=DEV-1&redirect_uri=com.simplisafe.mobile%3A%2F%2Fauth.example%2Fios%2Fcom.simplisafe."
                "mobile%2Fcallback&response_type=code&scope=offline_access+email+openid+https%3A%2F%2Fapi.example%"
                "2Fscopes%2Fuser%3Aplatform");
}

TEST(SimpliSafePKCE, CodeFromPastes) {
  struct Case {
    const char* name;
    const char* pasted;
    const char* want;  // null: refused
  };
  const Case cases[] = {
      {"callback address", "com.simplisafe.mobile://auth/ios/cb?code=abc.DEF_1-2~x&state=s", "abc.DEF_1-2~x"},
      {"after &", "com.simplisafe.mobile://auth/cb?state=1&code=QQQ", "QQQ"},
      {"console line", "Failed to launch 'com.simplisafe.mobile://a/cb?code=Zz9' because", "Zz9"},
      {"white space around", "  \n  xyz?code=k1  \t", "k1"},
      {"bare code of 16", "abcdefghijklmnop", "abcdefghijklmnop"},
      {"bare code of 15", "abcdefghijklmno", nullptr},
      {"empty code then a real one", "x?code=&code=real", "real"},
      {"nothing", "hello there, this is no code", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = CodeFrom(c.pasted);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "simplisafe: no sign-in code in that");
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(SimpliSafeErrors, BadLoginAndRateLimited) {
  struct Case {
    int code;
    const char* op;
    bool bad, limited;
  };
  const Case cases[] = {
      {403, "sign-in", true, false},  {401, "sign-in refresh", true, false}, {400, "sign-in", true, false},
      {403, "sensors", false, true},  {401, "sensors", false, false},        {400, "set state", false, false},
      {500, "sign-in", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.op);
    const platform::Error e = platform::Wrap(statusError(c.code, c.op), "outer");
    EXPECT_EQ(BadLogin(e), c.bad);
    EXPECT_EQ(RateLimited(e), c.limited);
  }
  EXPECT_EQ(statusError(403, "sensors").Text(), "simplisafe: sensors: HTTP 403");
  EXPECT_FALSE(BadLogin(platform::Error("simplisafe: sign-in: HTTP 403")));
}

class SimpliSafeClient : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_ = FakeCloud::Start();
    cloud_->AddSystem(1001, "ABCD1234");
    client_ = cloud_->NewClient(&clock_);
    client_->Saved = [this](const Token& t) { saved_.push_back(t); };
  }
  // A client resumed with a live token for the fake's user.
  void resume(std::int64_t life = 3600) {
    cloud_->SetAccessLife(life);
    std::string code = cloud_->Authorize(Challenge("v"));
    ASSERT_TRUE(client_->Exchange(Context::Background(), code, "v"));
    saved_.clear();
  }

  platform::testing::FakeClock clock_;
  std::unique_ptr<FakeCloud> cloud_;
  std::shared_ptr<Client> client_;
  std::vector<Token> saved_;
};

TEST_F(SimpliSafeClient, ExchangeSignsInAndLearnsTheUser) {
  auto verifier = Verifier();
  ASSERT_TRUE(verifier);
  const std::string code = cloud_->Authorize(Challenge(*verifier));
  ASSERT_TRUE(client_->Exchange(Context::Background(), code, *verifier));
  const Token t = client_->Current();
  EXPECT_EQ(t.UserID, 4242);
  EXPECT_EQ(t.Expires, clock_.Wall() + 3600s);
  ASSERT_EQ(saved_.size(), 2u);  // after storing, after learning the number
  EXPECT_EQ(saved_[0].UserID, 0);
  EXPECT_EQ(saved_[1], t);
  // The token request is the sign-in's, with the client description.
  const auto seen = cloud_->Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].auth0Client, kAuth0Client);
  EXPECT_EQ(seen[0].userAgent, kUserAgent);
  EXPECT_EQ(seen[1].target, "/v1/api/authCheck");
  EXPECT_EQ(seen[1].auth, "Bearer " + t.Access);
  EXPECT_TRUE(seen[1].auth0Client.empty());

  // The code works once: using it again is a refused sign-in.
  Client again(cloud_->Cloud());
  again.HTTP = client_->HTTP;
  auto r = again.Exchange(Context::Background(), code, *verifier);
  ASSERT_FALSE(r);
  EXPECT_TRUE(BadLogin(r.error()));
}

TEST_F(SimpliSafeClient, ExchangeWithTheWrongVerifierIsRefused) {
  const std::string code = cloud_->Authorize(Challenge("right"));
  auto r = client_->Exchange(Context::Background(), code, "wrong");
  ASSERT_FALSE(r);
  EXPECT_TRUE(BadLogin(r.error()));
  EXPECT_EQ(r.error().Text(), "simplisafe: sign-in: HTTP 403");
  EXPECT_TRUE(saved_.empty());
}

TEST_F(SimpliSafeClient, RefreshesOnlyWithin60SecondsOfExpiry) {
  resume(3600);
  const std::string first = client_->Current().Access;
  clock_.Advance(3600s - 61s);
  auto a = client_->AccessToken(Context::Background());
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, first);
  EXPECT_EQ(cloud_->Grants("refresh_token"), 0);
  clock_.Advance(1s);  // 60 s left
  a = client_->AccessToken(Context::Background());
  ASSERT_TRUE(a);
  EXPECT_NE(*a, first);
  EXPECT_EQ(cloud_->Grants("refresh_token"), 1);
  ASSERT_EQ(saved_.size(), 1u);
  EXPECT_EQ(saved_[0].Access, *a);
}

TEST_F(SimpliSafeClient, ConcurrentRefusalsShareOneRefresh) {
  resume();
  cloud_->ExpireAccessTokens();
  std::atomic<int> ok{0};
  {
    std::vector<std::jthread> calls;
    for (int i = 0; i < 2; ++i) {
      calls.emplace_back([&] {
        if (client_->GetSubscription(Context::Background(), 1001)) ++ok;
      });
    }
  }
  EXPECT_EQ(ok.load(), 2);
  EXPECT_EQ(cloud_->Grants("refresh_token"), 1);
}

TEST_F(SimpliSafeClient, RefreshReplies) {
  resume();
  const std::string oldRefresh = client_->Current().Refresh;
  cloud_->OmitRefreshToken(true);
  cloud_->ExpireAccessTokens();
  ASSERT_TRUE(client_->GetSubscription(Context::Background(), 1001));
  EXPECT_EQ(client_->Current().Refresh, oldRefresh);

  // A reply without an access token stores nothing.
  const Token before = client_->Current();
  cloud_->Hook([](Host h, const platform::http::ServerRequest&) -> std::optional<platform::http::ServerResponse> {
    if (h != Host::kAuth) return std::nullopt;
    return platform::http::ServerResponse{200, {}, R"({"refresh_token":"rt-x","expires_in":10})"};
  });
  auto r = client_->refresh(Context::Background(), before.Access);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "simplisafe: refresh: no token in the reply");
  EXPECT_EQ(client_->Current(), before);
}

TEST_F(SimpliSafeClient, WithoutARefreshTokenTheUserMustSignIn) {
  client_->Resume({.Access = "", .UserID = 4242});
  auto r = client_->GetSubscription(Context::Background(), 1001);
  ASSERT_FALSE(r);
  ASSERT_NE(statusOf(r.error()), nullptr);
  EXPECT_EQ(statusOf(r.error())->Code, 401);
  EXPECT_EQ(statusOf(r.error())->Op, "sign-in refresh");
  EXPECT_TRUE(BadLogin(r.error()));
  EXPECT_TRUE(cloud_->Requests().empty());
}

TEST_F(SimpliSafeClient, ARefusedRefreshPausesBeforeAskingAgain) {
  resume();
  cloud_->RefuseRefresh(403);
  cloud_->ExpireAccessTokens();
  for (int i = 0; i < 3; ++i) {
    auto r = client_->GetSubscription(Context::Background(), 1001);
    ASSERT_FALSE(r);
    EXPECT_TRUE(BadLogin(r.error())) << r.error().Text();
  }
  EXPECT_EQ(cloud_->Grants("refresh_token"), 1);
  clock_.Advance(59s);
  EXPECT_FALSE(client_->GetSubscription(Context::Background(), 1001));
  EXPECT_EQ(cloud_->Grants("refresh_token"), 1);
  clock_.Advance(1s);
  EXPECT_FALSE(client_->GetSubscription(Context::Background(), 1001));
  EXPECT_EQ(cloud_->Grants("refresh_token"), 2);
  // The pause doubles while the same token is refused.
  clock_.Advance(119s);
  EXPECT_FALSE(client_->GetSubscription(Context::Background(), 1001));
  EXPECT_EQ(cloud_->Grants("refresh_token"), 2);
  // Once the service takes the token again, calls go through.
  cloud_->RefuseRefresh(0);
  clock_.Advance(1s);
  EXPECT_TRUE(client_->GetSubscription(Context::Background(), 1001));
  EXPECT_EQ(cloud_->Grants("refresh_token"), 3);
}

TEST_F(SimpliSafeClient, StatusesAndBodies) {
  resume();
  cloud_->Hook([](Host h, const platform::http::ServerRequest& r) -> std::optional<platform::http::ServerResponse> {
    if (h != Host::kAPI) return std::nullopt;
    if (r.path.ends_with("/state/home")) return platform::http::ServerResponse{200, {}, "  \n"};
    if (r.path.ends_with("/state/away")) return platform::http::ServerResponse{200, {}, R"({"exitDelay":30})"};
    if (r.path == "/v1/subscriptions/1001/") return platform::http::ServerResponse{403, {}, "slow down"};
    if (r.path.ends_with("/sensors")) {
      // A valid reply padded past 4 MiB: cut, it no longer decodes.
      return platform::http::ServerResponse{200, {}, R"({"sensors":[)" + std::string(5u << 20, ' ') + "]}"};
    }
    return std::nullopt;
  });
  auto home = client_->SetState(Context::Background(), 1001, "home");
  ASSERT_TRUE(home) << home.error().Text();
  EXPECT_EQ(*home, 0);
  auto away = client_->SetState(Context::Background(), 1001, "away");
  ASSERT_TRUE(away);
  EXPECT_EQ(*away, 30);
  auto sub = client_->GetSubscription(Context::Background(), 1001);
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().Text(), "simplisafe: subscription: HTTP 403");
  EXPECT_TRUE(RateLimited(sub.error()));
  auto sensors = client_->Sensors(Context::Background(), 1001);
  ASSERT_FALSE(sensors);
  EXPECT_TRUE(sensors.error().Text().starts_with("simplisafe: sensors: ")) << sensors.error().Text();

  const std::size_t before = cloud_->Requests().size();
  auto night = client_->SetState(Context::Background(), 1001, "night");
  ASSERT_FALSE(night);
  EXPECT_EQ(night.error().Text(), "simplisafe: state \"night\"");
  EXPECT_EQ(cloud_->Requests().size(), before);
}

// An empty or blank 2xx reply is a success that leaves the reply at its zero
// value, whichever call it answers.
TEST_F(SimpliSafeClient, BlankRepliesAreEmptySuccesses) {
  resume();
  cloud_->Hook([](Host h, const platform::http::ServerRequest&) -> std::optional<platform::http::ServerResponse> {
    if (h != Host::kAPI) return std::nullopt;
    return platform::http::ServerResponse{200, {}, " \r\n"};
  });
  const Context bg = Context::Background();
  struct Case {
    const char* name;
    std::function<platform::Result<bool>()> call;  // true: the reply came back at its zero value
  };
  const Case cases[] = {
      {"subscriptions", [&]() -> platform::Result<bool> {
         auto r = client_->Subscriptions(bg);
         if (!r) return platform::Fail(r.error());
         return r->empty();
       }},
      {"subscription", [&]() -> platform::Result<bool> {
         auto r = client_->GetSubscription(bg, 1001);
         if (!r) return platform::Fail(r.error());
         return r->SID == 0 && r->Location.System.Serial.empty() && r->Location.System.AlarmState.empty();
       }},
      {"sensors", [&]() -> platform::Result<bool> {
         auto r = client_->Sensors(bg, 1001);
         if (!r) return platform::Fail(r.error());
         return r->empty();
       }},
      {"events", [&]() -> platform::Result<bool> {
         auto r = client_->Events(bg, 1001, 10);
         if (!r) return platform::Fail(r.error());
         return r->empty();
       }},
      {"set state", [&]() -> platform::Result<bool> {
         auto r = client_->SetState(bg, 1001, "away");
         if (!r) return platform::Fail(r.error());
         return *r == 0;
       }},
      {"set lock", [&]() -> platform::Result<bool> {
         auto r = client_->SetLock(bg, 1001, "lk1", true);
         if (!r) return platform::Fail(r.error());
         return true;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    EXPECT_TRUE(r && *r) << (r ? "not the zero value" : r.error().Text());
  }
}

TEST_F(SimpliSafeClient, SubscriptionsKeepsActiveSystemsOnePerAccount) {
  // 1001: status 10, its own account. 1002: status 5, dropped. 1003 and
  // 1004 share an account: 1003 was never activated and goes.
  cloud_->AddSystem(1002, "OLD1", "[]", 3, 5);
  cloud_->AddSystem(1003, "SH01", "[]", 3, 7, "shared", 0);
  cloud_->AddSystem(1004, "SH02", "[]", 3, 20, "shared", 5);
  resume();
  auto subs = client_->Subscriptions(Context::Background());
  ASSERT_TRUE(subs) << subs.error().Text();
  std::vector<std::int64_t> sids;
  for (const auto& s : *subs) sids.push_back(s.SID);
  EXPECT_EQ(sids, (std::vector<std::int64_t>{1001, 1004}));
  EXPECT_EQ((*subs)[0].Location.System.Serial, "ABCD1234");
  EXPECT_EQ((*subs)[0].Location.System.Version, 3);
  EXPECT_EQ(cloud_->Calls("/v1/users/").back(), "GET /v1/users/4242/subscriptions?activeOnly=false");
}

TEST_F(SimpliSafeClient, LockAndWakeRequests) {
  resume();
  ASSERT_TRUE(client_->SetLock(Context::Background(), 1001, "lk/1 2", true));
  auto seen = cloud_->Requests();
  EXPECT_EQ(seen.back().target, "/v1/doorlock/1001/lk%2F1%202/state");
  EXPECT_EQ(seen.back().body, R"({"state":"lock"})");
  ASSERT_TRUE(client_->SetLock(Context::Background(), 1001, "lock1", false));
  EXPECT_EQ(cloud_->LockState(1001, "lock1"), "unlock");
  ASSERT_TRUE(client_->wakeCameras(Context::Background(), 1001));
  seen = cloud_->Requests();
  EXPECT_EQ(seen.back().target, "/cam/v1/ss3/subscriptions/1001/camera-wakeup");
  EXPECT_EQ(seen.back().body, R"({"wakeAll":true})");
}

}  // namespace
}  // namespace brivanta::drivers::simplisafe
