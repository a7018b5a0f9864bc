/*
 * Drives a Client against the in-process fake console and checks address forms, TLS options,
 * certificate pinning, sign-in, session upkeep and back-off. The tests that need a console call
 * Bootstrap and compare its result with the requests the console recorded. Time there is a
 * FakeClock shared with the client, so idle and back-off waits pass when a test advances it, not
 * by sleeping. Answers queued with Script are used up once and come before the console's own, so
 * the order of queueing and reading matters.
 */
#include "internal/drivers/unifiprotect/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "internal/drivers/unifiprotect/fake_console_test.h"
#include "platform/http/client.h"
#include "platform/strings.h"
#include "platform/task_group.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::unifiprotect {
namespace {

using platform::http::ServerResponse;
using testing::fakeConsole;

// Must equal the path the fake console serves, since scripted answers and recorded requests are
// matched on the whole string.
constexpr const char* kBootstrapPath = "/proxy/protect/api/bootstrap";

// The default password is the one the fake console accepts, so a test passes only what it wants to
// differ. With an empty pin the client takes the console's certificate as it comes. The clock is a
// plain pointer; the tests declare it before the client, so it is destroyed after it.
std::shared_ptr<Client> clientOf(const fakeConsole& f, platform::Clock* clock, std::string pin = "",
                                 std::string password = "console-pw") {
  return Client::New({.Addr = f.Addr(), .Username = "admin", .Password = std::move(password), .Pin = std::move(pin),
                      .clock = clock});
}

TEST(ProtectClient, Addresses) {
  struct Case {
    const char* addr;
    const char* want;
  };
  const Case cases[] = {
      {" https://192.168.1.1/ ", "https://192.168.1.1/api/auth/login"},
      {"192.168.1.1:7443", "https://192.168.1.1:7443/api/auth/login"},
      {"HTTPS://console.lan", "https://console.lan/api/auth/login"},
      {"Http://10.0.0.1", "https://10.0.0.1/api/auth/login"},
      {"fd00::1", "https://[fd00::1]/api/auth/login"},
      {"[fd00::1]:7443", "https://[fd00::1]:7443/api/auth/login"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Client::New({.Addr = c.addr})->url("/api/auth/login"), c.want) << c.addr;
  }
}

// The console's own client: HTTPS from TLS 1.2 on, the certificate checked
// by the client itself, no proxy, no redirect.
TEST(ProtectClient, ItsHTTPClient) {
  const auto c = Client::New({.Addr = "192.168.1.1"});
  const platform::http::ClientOptions& o = c->HTTPOptions();
  EXPECT_EQ(o.tls.min_version, platform::http::TLSVersion::k12);
  // Tells just that a check is set; PinnedCertificate shows how it decides.
  EXPECT_TRUE(static_cast<bool>(o.tls.verify_cert));
  EXPECT_TRUE(o.https_only);
  EXPECT_EQ(o.proxy, platform::http::Proxy::kNone);
  EXPECT_EQ(o.max_redirects, 0);
}

// The console's connections, kept for the next poll, are closed once idle
// for 30 s, with no next request to do it.
TEST(ProtectClient, IdleConnectionsCloseAfter30s) {
  fakeConsole f(/*keepAlive=*/true);
  platform::testing::FakeClock clock;
  auto c = clientOf(f, &clock);
  auto b = c->Bootstrap(platform::Context::Background());
  ASSERT_TRUE(b) << b.error().Text();
  // Without a connection open here, the wait for none at the end would prove nothing.
  ASSERT_GE(f.Server().Open(), 1);
  // One second short of the limit. The second read finds the connection still open and starts its
  // idle time anew, so the 30 s below count from this read, 59 s after the first.
  clock.Advance(std::chrono::seconds(29));
  ASSERT_TRUE(c->Bootstrap(platform::Context::Background()));
  // One connection carried three requests: the sign-in and both reads.
  EXPECT_EQ(f.Server().Accepted(), 1);  // kept for the next poll
  clock.Advance(std::chrono::seconds(30));
  EXPECT_TRUE(f.Server().WaitOpen(0));
}

// Reads that overlap each take a connection; once they are through, the
// console is left with at most two of them open, and with none 30 s later.
TEST(ProtectClient, AtMostTwoIdleConnectionsStayOpen) {
  fakeConsole f(/*keepAlive=*/true);
  platform::testing::FakeClock clock;
  auto c = clientOf(f, &clock);
  // Signs in ahead of the overlapping reads, so they start with a session. The fake console knows
  // just its latest session, so sign-ins running side by side would end one another's.
  ASSERT_TRUE(c->Bootstrap(platform::Context::Background()));
  constexpr int kReads = 4;
  // Set after the first read, which would otherwise count as one of the four and wait at the gate
  // for three more.
  f.HoldReads(kReads);
  std::atomic<int> ok{0};
  {
    platform::TaskGroup reads;
    for (int i = 0; i < kReads; ++i) {
      ASSERT_TRUE(reads.Go("bootstrap", [&] {
        if (c->Bootstrap(platform::Context::Background())) ++ok;
      }));
    }
    reads.Wait();
  }
  ASSERT_EQ(ok.load(), kReads);
  // Four reads held at once need four connections. The one left from the first read may be among
  // them, so the total can be 4 or 5.
  EXPECT_GE(f.Server().Accepted(), kReads);
  // The ones not kept are closed as their reads end; the console notices a
  // moment later.
  EXPECT_TRUE(f.Server().WaitOpenAtMost(2)) << f.Server().Open() << " open";
  clock.Advance(std::chrono::seconds(30));
  EXPECT_TRUE(f.Server().WaitOpen(0));
}

TEST(ProtectClient, Doorbell) {
  struct Case {
    const char* type;
    bool flag;
    bool want;
  };
  // Either sign is enough: "Doorbell" in the type or the flag. The first case has the type alone,
  // the second the flag alone.
  const Case cases[] = {
      {"UVC G4 Doorbell Pro", false, true}, {"UVC G4 Pro", true, true}, {"UVC G4 Pro", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    Camera cam{.Type = c.type, .Flags = {.IsDoorbell = c.flag}};
    EXPECT_EQ(cam.Doorbell(), c.want) << c.type;
  }
}

TEST(ProtectClient, DecodeBootstrap) {
  // Besides plain values this holds a null time and an extra field, "other", whose value is an
  // array; neither may fail the decoding.
  const std::string body = R"({"nvr":{"id":"n","name":"UDM","mac":"m"},"lastUpdateId":"u7","cameras":[
    {"id":"c1","name":"Door","mac":"AABBCCDDEEFF","type":"UVC G4 Doorbell","marketName":"G4 Doorbell",
     "firmwareVersion":"4.69.55","isConnected":true,"isMotionDetected":false,"lastMotion":null,"lastRing":1700,
     "featureFlags":{"isDoorbell":true,"hasChime":true},"other":[1,2]}]})";
  auto b = decodeBootstrap(body);
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(b->Nvr.Name, "UDM");
  EXPECT_EQ(b->LastUpdateID, "u7");
  ASSERT_EQ(b->Cameras.size(), 1u);
  const Camera& c = b->Cameras[0];
  EXPECT_EQ(c.MarketName, "G4 Doorbell");
  // A null time reads as 0. Any real time is greater, so a camera's first motion after such a
  // record still counts as growth in Console::apply.
  EXPECT_EQ(c.LastMotion, 0);
  EXPECT_EQ(c.LastRing, 1700);
  EXPECT_TRUE(c.Flags.IsDoorbell);
  EXPECT_TRUE(c.Flags.HasChime);
  EXPECT_TRUE(c.IsConnected);
  // Every cut is refused or read short, never read past.
  for (std::size_t n = 0; n < body.size(); ++n) (void)decodeBootstrap(body.substr(0, n));
}

TEST(ProtectClient, PinnedCertificate) {
  fakeConsole f;
  platform::testing::FakeClock clock;
  auto first = clientOf(f, &clock);
  // Empty until a connection has shown a certificate; afterwards it is that certificate's
  // fingerprint, in the same lower-case hex as the console's Pin.
  EXPECT_EQ(first->Seen(), "");
  auto b = first->Bootstrap(platform::Context::Background());
  ASSERT_TRUE(b) << b.error().Text();
  EXPECT_EQ(b->Nvr.Name, "Dream Machine");
  EXPECT_EQ(first->Seen(), f.Pin());

  // A pin is compared without regard to case.
  auto upper = clientOf(f, &clock, platform::ToUpperASCII(f.Pin()));
  EXPECT_TRUE(upper->Bootstrap(platform::Context::Background()));

  // Counted before the client with the foreign pin connects. The count must not move, which shows
  // that the refusal comes before the sign-in, so neither username nor password was sent.
  const std::size_t before = f.Requests().size();
  // As long as a SHA-256 in hex, so it is refused for its value, not for its length.
  auto other = clientOf(f, &clock, std::string(64, 'a'));
  auto refused = other->Bootstrap(platform::Context::Background());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(platform::Is(refused.error(), ErrCertChanged)) << refused.error().Text();
  EXPECT_EQ(f.Requests().size(), before);
  // The certificate is recorded even though it was refused.
  EXPECT_EQ(other->Seen(), f.Pin());
  // Not an answer of the console: no back-off, the next call tries again.
  EXPECT_TRUE(platform::Is(other->Bootstrap(platform::Context::Background()).error(), ErrCertChanged));
}

TEST(ProtectClient, RefusalsBackOff) {
  fakeConsole f;
  platform::testing::FakeClock clock;
  auto c = clientOf(f, &clock, "", "wrong");
  // The wait doubles from 30 s and stops at 600 s: after 480 s it would be 960 s, so 600 s is used
  // from then on.
  const std::chrono::seconds waits[] = {std::chrono::seconds(30),  std::chrono::seconds(60),
                                        std::chrono::seconds(120), std::chrono::seconds(240),
                                        std::chrono::seconds(480), std::chrono::seconds(600),
                                        std::chrono::seconds(600)};
  std::size_t logins = 0;
  for (auto wait : waits) {
    SCOPED_TRACE(wait.count());
    auto r = c->Bootstrap(platform::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), ErrRefused));
    // One more sign-in per round, no more: the wait of the round before has just run out.
    EXPECT_EQ(f.Requests("/api/auth/login").size(), ++logins);
    // Within the wait the refusal comes back without a request.
    clock.Advance(wait - std::chrono::seconds(1));
    EXPECT_TRUE(platform::Is(c->Bootstrap(platform::Context::Background()).error(), ErrRefused));
    EXPECT_EQ(f.Requests("/api/auth/login").size(), logins);
    // Completes the wait, in the first round 29 s + 1 s = 30 s. The refusal repeated a second
    // earlier must not have lengthened it, or the next round would see no new sign-in.
    clock.Advance(std::chrono::seconds(1));
  }
}

TEST(ProtectClient, SignInAnswers) {
  struct Case {
    const char* name;
    int status;
    bool cookie;
    const char* err;
  };
  // A good status is not enough: 200 without a cookie and 204 with an empty TOKEN both count as no
  // session. All four answers start the same back-off, whatever their text.
  const Case cases[] = {
      {"no session cookie", 200, false, "the console signed in but sent no session; is it a UniFi OS console?"},
      {"refused with 403", 403, false, "the console refused the username or password"},
      {"another status", 503, false, "sign-in answered 503 Service Unavailable"},
      {"an empty cookie", 204, true, "the console signed in but sent no session; is it a UniFi OS console?"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakeConsole f;
    platform::testing::FakeClock clock;
    ServerResponse resp = ServerResponse::Text(tc.status, "");
    if (tc.cookie) resp.headers.emplace_back("Set-Cookie", "TOKEN=; Path=/");
    // Queued for one sign-in. The retry after the wait gets the console's own answer and succeeds.
    f.Script("/api/auth/login", resp);
    auto c = clientOf(f, &clock);
    auto r = c->Bootstrap(platform::Context::Background());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), tc.err);
    // Answered: the next try waits 30 s.
    clock.Advance(std::chrono::seconds(29));
    EXPECT_EQ(c->Bootstrap(platform::Context::Background()).error().Text(), tc.err);
    // Still one sign-in, so the error above was the kept one and not a second answer.
    EXPECT_EQ(f.Requests("/api/auth/login").size(), 1u);
    clock.Advance(std::chrono::seconds(1));
    EXPECT_TRUE(c->Bootstrap(platform::Context::Background()));
  }
}

TEST(ProtectClient, SessionAndCSRF) {
  fakeConsole f;
  platform::testing::FakeClock clock;
  auto c = clientOf(f, &clock);
  ASSERT_TRUE(c->Bootstrap(platform::Context::Background()));
  auto reads = f.Requests(kBootstrapPath);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].Header("Cookie"), "TOKEN=tok-1");  // the last TOKEN the answer set
  EXPECT_EQ(reads[0].Header("X-CSRF-Token"), "csrf-1");

  // A new CSRF token from a read is sent with the reads after it.
  ServerResponse updated = ServerResponse::Text(200, R"({"cameras":[]})");
  // Scripted for the second read, which itself still goes out with csrf-1. That is why the checks
  // below look at reads[2] and reads[3], the third and fourth.
  updated.SetHeader("X-Updated-Csrf-Token", "csrf-2");
  f.Script(kBootstrapPath, updated);
  ASSERT_TRUE(c->Bootstrap(platform::Context::Background()));
  ASSERT_TRUE(c->Bootstrap(platform::Context::Background()));
  ASSERT_TRUE(c->Bootstrap(platform::Context::Background()));
  // Requests returns a copy, so the list must be fetched again after more reads.
  reads = f.Requests(kBootstrapPath);
  EXPECT_EQ(reads[2].Header("X-CSRF-Token"), "csrf-2");
  EXPECT_EQ(reads[3].Header("X-CSRF-Token"), "csrf-2");

  // An expired session: one sign-in and one repeated read.
  f.Expire();
  ASSERT_TRUE(c->Bootstrap(platform::Context::Background()));
  EXPECT_EQ(f.Requests("/api/auth/login").size(), 2u);
  // Four reads before, then the one answered 401 and its repeat after the new sign-in: 6.
  EXPECT_EQ(f.Requests(kBootstrapPath).size(), 6u);

  // A 403 is the read's answer: no new sign-in.
  f.Script(kBootstrapPath, ServerResponse::Text(403, ""));
  auto r = c->Bootstrap(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "/proxy/protect/api/bootstrap answered 403 Forbidden");
  // The clock stands still in this test, so the read below, which reaches the console at once,
  // also shows that a 403 here starts no back-off, unlike a 403 at sign-in.
  EXPECT_EQ(f.Requests("/api/auth/login").size(), 2u);

  // Not JSON: the decoder's error as it is.
  f.Script(kBootstrapPath, ServerResponse::Text(200, "<html>"));
  r = c->Bootstrap(platform::Context::Background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("json")) << r.error().Text();
}

}  // namespace
}  // namespace brivanta::drivers::unifiprotect
