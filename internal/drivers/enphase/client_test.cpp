#include "internal/drivers/enphase/client.h"

#include <gtest/gtest.h>

#include "internal/drivers/enphase/fake_gateway_test.h"
#include "platform/testing/log_lines.h"

namespace brivanta::drivers::enphase {
namespace {

using namespace std::chrono_literals;
using testing::fakeCloud;
using testing::fakeGateway;
using testing::tokenUntil;

const platform::Context enphaseBG = platform::Context::Background();

TEST(EnphaseDocuments, Major) {
  struct Case {
    const char* software;
    int want;
  };
  const Case cases[] = {{"D7.6.175", 7}, {"R5.0.55", 5}, {"d8", 8}, {"7", 7}, {"R4.10.35", 4},
                        {"abc", 0},      {"", 0},        {"DR", 0}, {"D7x.1", 0}};
  for (const Case& c : cases) EXPECT_EQ((Info{.Software = c.software}.Major()), c.want) << c.software;
}

TEST(EnphaseDocuments, ParseInfo) {
  auto i = ParseInfo("<envoy_info><device><sn> 1222 </sn><pn>800-1</pn><software>\nD7.6.175\n</software></device>"
                     "</envoy_info>");
  ASSERT_TRUE(i) << i.error().Text();
  EXPECT_EQ(i->Serial, "1222");
  EXPECT_EQ(i->PartNumber, "800-1");
  EXPECT_EQ(i->Software, "D7.6.175");
  auto any = ParseInfo("<x><device><sn>9</sn></device></x>");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->Software, "");
  auto none = ParseInfo("<envoy_info><device><pn>800-1</pn></device></envoy_info>");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "enphase: info.xml has no serial number");
  auto bad = ParseInfo("<envoy_info><device>");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("enphase: info.xml: ", 0), 0u) << bad.error().Text();
}

TEST(EnphaseDocuments, ParseProduction) {
  struct Case {
    const char* name;
    std::string doc;
    Reading want;
  };
  const Case cases[] = {
      {"an active eim wins over the inverters", testing::kProduction, {2500.5, 800, 12345678, 9876543, true}},
      {"an idle eim gives way to the inverters",
       R"({"production":[{"type":"eim","activeCount":0,"wNow":5,"whLifetime":6},)"
       R"({"type":"inverters","activeCount":0,"wNow":300,"whLifetime":4000}]})",
       {300, 0, 4000, 0, false}},
      {"the last of each kind wins; no active total consumption",
       R"({"production":[{"type":"inverters","wNow":1,"whLifetime":1},{"type":"inverters","wNow":2,"whLifetime":2}],)"
       R"("consumption":[{"measurementType":"total-consumption","activeCount":0,"wNow":9,"whLifetime":9}]})",
       {2, 0, 2, 0, false}},
      {"below zero: production and lifetimes 0, consumption as read",
       R"({"production":[{"type":"eim","activeCount":1,"wNow":-3.5,"whLifetime":-1}],)"
       R"("consumption":[{"measurementType":"total-consumption","activeCount":2,"wNow":-20,"whLifetime":-7}]})",
       {0, -20, 0, 0, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ParseProduction(c.doc);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_DOUBLE_EQ(r->Production, c.want.Production);
    EXPECT_DOUBLE_EQ(r->Consumption, c.want.Consumption);
    EXPECT_DOUBLE_EQ(r->ProductionWh, c.want.ProductionWh);
    EXPECT_DOUBLE_EQ(r->ConsumptionWh, c.want.ConsumptionWh);
    EXPECT_EQ(r->HasConsumption, c.want.HasConsumption);
  }
  auto none = ParseProduction(R"({"consumption":[{"measurementType":"total-consumption","activeCount":1}]})");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "enphase: production.json has no production");
  auto bad = ParseProduction("<html>");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("enphase: production.json: ", 0), 0u) << bad.error().Text();
  EXPECT_FALSE((Reading{.Production = 10}.Producing()));
  EXPECT_TRUE((Reading{.Production = 10.5}.Producing()));
}

TEST(EnphaseDocuments, TokenExpiry) {
  const auto at = std::chrono::system_clock::time_point(1700000000s);
  EXPECT_EQ(TokenExpiry(tokenUntil(at)), at);
  // {"exp":1700000000} with its padding kept: eyJleHAiOjE3MDAwMDAwMDB9
  EXPECT_EQ(TokenExpiry("a.eyJleHAiOjE3MDAwMDAwMDB9.b"), at);
  // {"e":1} padded: eyJlIjoxfQ==
  const char* unreadable[] = {"a.eyJlIjoxfQ==.b", "a.b", "a.b.c.d", "a.!!!.b", "", "a.eyJleHAiOjB9.b",
                              "a.WyJleHAiXQ.b"};  // no exp, bad base64, "exp" 0, a list
  for (const char* t : unreadable) EXPECT_FALSE(TokenExpiry(t)) << t;
  // Times the clock can't hold, which fuzzing found overflowing it:
  // {"exp":9000000000000000000} and {"exp":-9000000000000000000}.
  for (const char* t : {"a.eyJleHAiOjkwMDAwMDAwMDAwMDAwMDAwMDB9.b", "a.eyJleHAiOi05MDAwMDAwMDAwMDAwMDAwMDAwfQ==.b"}) {
    EXPECT_FALSE(TokenExpiry(t)) << t;
  }
}

TEST(EnphaseDocuments, CertPinAndCheck) {
  // The SHA-256 of the three bytes "abc" (FIPS 180-2's example).
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  const std::string pin = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(CertPin(abc), pin);
  EXPECT_TRUE(checkPin({abc}, pin));
  std::string upper = pin;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(checkPin({abc}, upper));
  EXPECT_EQ(checkPin({}, pin).error().Text(), "enphase: the gateway sent no certificate");
  EXPECT_EQ(checkPin({{'x'}, abc}, pin).error().Text(), "enphase: the gateway's certificate changed; add it again");
  EXPECT_EQ(checkPin({abc}, "").error().Text(), "enphase: the gateway's certificate changed; add it again");
}

// A client of the gateway over its pin, signing in at the fake cloud, on a
// clock the test sets.
struct clientFixture {
  explicit clientFixture(bool tls = true) : gw(tls) {}
  Client make(Client::Options o = {}) {
    o.Host = gw.Host();
    o.Serial = "122233445566";
    if (o.Pin.empty() && pinned) o.Pin = gw.Pin();
    o.Email = "me@example.com";
    if (o.Password.empty()) o.Password = "pw & more";
    o.Cloud = cloud.client;
    o.At = cloud.At();
    o.Now = [this] { return now; };
    o.Logf = log.Func();
    o.Saved = [this](const std::string& t) { saved.push_back(t); };
    return Client(std::move(o));
  }
  fakeGateway gw;
  fakeCloud cloud;
  bool pinned = true;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1700000000s);
  platform::testing::LogLines log;
  std::vector<std::string> saved;
};

TEST(EnphaseClient, ReadsOverThePinAndRefusesAnotherCertificate) {
  clientFixture f;
  f.gw.token = tokenUntil(f.now + 30 * 24h);
  Client c = f.make();
  c.Resume(f.gw.token);
  auto r = c.Read(enphaseBG);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_DOUBLE_EQ(r->Production, 2500.5);
  auto info = c.GetInfo(enphaseBG);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Serial, "122233445566");
  EXPECT_EQ(f.cloud.SignIns(), 0) << "a fresh token is not renewed";

  // Another gateway (a certificate of its own) at the same address: refused
  // before any request goes out.
  fakeGateway other(true);
  Client moved = f.make({.Pin = f.gw.Pin()});
  Client::Options o = moved.options();
  o.Host = other.Host();
  Client refused(o);
  refused.Resume(f.gw.token);
  auto bad = refused.Read(enphaseBG);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "enphase: /production.json: enphase: the gateway's certificate changed; add it again");
  EXPECT_TRUE(other.Requests().empty());
}

// A gateway saved by its IPv6 address is asked at "https://[fd00::5]/...".
TEST(EnphaseClient, ReachesAGatewayAtAnIPv6Address) {
  clientFixture f;
  Client::Options o = f.make().options();
  o.Host = "fd00::5";
  o.LAN = PinnedHTTP(f.gw.Pin(), {"[fd00::5]:443:127.0.0.1:" + std::to_string(f.gw.Port())});
  Client c(o);
  auto info = c.GetInfo(enphaseBG);
  ASSERT_TRUE(info) << info.error().Text();
  EXPECT_EQ(info->Serial, "122233445566");
}

TEST(EnphaseClient, WithoutAPinPlainHTTPAndNoToken) {
  clientFixture f(false);
  f.pinned = false;
  Client c = f.make();
  c.Resume("a.b.c");
  auto r = c.Read(enphaseBG);
  ASSERT_TRUE(r) << r.error().Text();
  ASSERT_EQ(f.gw.Requests().size(), 1u);
  EXPECT_EQ(f.gw.Requests()[0].Header("Authorization"), "") << "a token never travels unencrypted";
  {
    std::lock_guard lk(f.gw.mu);
    f.gw.production = "{}";
  }
  EXPECT_EQ(c.Read(enphaseBG).error().Text(), "enphase: production.json has no production");
  {
    std::lock_guard lk(f.gw.mu);
    f.gw.token = "x";
  }
  EXPECT_EQ(c.Read(enphaseBG).error().Text(), "enphase: production.json: HTTP 401");
  EXPECT_TRUE(c.GetInfo(enphaseBG)) << "info.xml wants no token";
}

TEST(EnphaseClient, FetchToken) {
  fakeCloud cloud;
  cloud.issue = tokenUntil(std::chrono::system_clock::time_point(1800000000s));
  auto t = FetchToken(enphaseBG, *cloud.client, cloud.At(), "me@example.com", "pw & more", "1222");
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_EQ(*t, cloud.issue);
  const auto reqs = cloud.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].body, "user%5Bemail%5D=me%40example.com&user%5Bpassword%5D=pw+%26+more");
  EXPECT_EQ(reqs[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[1].body, R"({"session_id":"s-42","serial_num":"1222","username":"me@example.com"})");

  auto refused = FetchToken(enphaseBG, *cloud.client, cloud.At(), "me@example.com", "wrong", "1222");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "enphase: Enlighten sign-in refused (HTTP 401); check the email and password");
  {
    std::lock_guard lk(cloud.mu);
    cloud.issue = "not a token";
  }
  auto none = FetchToken(enphaseBG, *cloud.client, cloud.At(), "me@example.com", "pw & more", "1222");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "enphase: Enlighten gave no token (HTTP 200); is the gateway on this account?");
  const platform::http::Client untrusting({.timeout = 5s, .tls = {}, .https_only = true});
  auto unreached = FetchToken(enphaseBG, untrusting, cloud.At(), "me@example.com", "pw & more", "1222");
  ASSERT_FALSE(unreached);
  EXPECT_EQ(unreached.error().Text().rfind("enphase: Enlighten sign-in: ", 0), 0u) << unreached.error().Text();
}

TEST(EnphaseClient, Renewal) {
  struct Case {
    const char* name;
    std::chrono::hours left;  // of the saved token
    bool signsIn;
  };
  const Case cases[] = {{"six days left", 6 * 24h, true}, {"eight days left", 8 * 24h, false},
                        {"run out", -1h, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clientFixture f;
    const std::string old = tokenUntil(f.now + c.left, "old");
    f.cloud.issue = tokenUntil(f.now + 365 * 24h, "new");
    f.gw.token = c.signsIn ? f.cloud.issue : old;
    Client cl = f.make();
    cl.Resume(old);
    auto r = cl.Read(enphaseBG);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(f.cloud.SignIns(), c.signsIn ? 1 : 0);
    EXPECT_EQ(f.saved, c.signsIn ? std::vector<std::string>{f.cloud.issue} : std::vector<std::string>{});
  }
}

TEST(EnphaseClient, RefusedTokensAndFailedSignIns) {
  {
    // A token without "exp" is used until the gateway refuses it; then it is
    // dropped, a sign-in follows and the read is tried once more.
    clientFixture f;
    f.cloud.issue = tokenUntil(f.now + 365 * 24h, "new");
    f.gw.token = f.cloud.issue;
    Client c = f.make();
    c.Resume("a.eyJlIjoxfQ.b");
    auto r = c.Read(enphaseBG);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(f.cloud.SignIns(), 1);
    EXPECT_EQ(c.TEST_token(), f.cloud.issue);
    EXPECT_EQ(f.gw.Requests().size(), 2u);
    EXPECT_EQ(f.gw.Requests()[0].Header("Authorization"), "Bearer a.eyJlIjoxfQ.b");
  }
  {
    // A failed sign-in with an old token left: the read goes on with it, and
    // the failure is logged.
    clientFixture f;
    const std::string old = tokenUntil(f.now + 24h, "old");
    f.gw.token = old;
    Client c = f.make({.Password = "wrong"});
    c.Resume(old);
    ASSERT_TRUE(c.Read(enphaseBG));
    EXPECT_EQ(f.cloud.SignIns(), 1);
    EXPECT_TRUE(f.log.Has("enphase 122233445566: couldn't renew the token: enphase: Enlighten sign-in refused "
                          "(HTTP 401); check the email and password"))
        << f.log.All();
    EXPECT_EQ(f.log.All().find("wrong"), std::string::npos) << "no password in the log";
    // Within the hour no second sign-in is tried, and nothing more is logged.
    f.now += 30min;
    ASSERT_TRUE(c.Read(enphaseBG));
    EXPECT_EQ(f.cloud.SignIns(), 1);
  }
  {
    // Without a token: the failure is the read's, and within the hour the
    // next read says so without signing in.
    clientFixture f;
    f.gw.token = "needed";
    Client c = f.make({.Password = "wrong"});
    auto first = c.Read(enphaseBG);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().Text(), "enphase: Enlighten sign-in refused (HTTP 401); check the email and password");
    f.now += 59min;
    auto second = c.Read(enphaseBG);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Text(), "enphase: Enlighten sign-in failed; trying again later");
    EXPECT_EQ(f.cloud.SignIns(), 1);
    f.now += 2min;
    EXPECT_FALSE(c.Read(enphaseBG));
    EXPECT_EQ(f.cloud.SignIns(), 2) << "an hour after the last attempt";
  }
  {
    clientFixture f;
    Client::Options o{.Host = f.gw.Host(), .Serial = "1", .Pin = f.gw.Pin()};
    Client c(o);
    EXPECT_EQ(c.Read(enphaseBG).error().Text(), "enphase: the gateway needs an Enlighten login");
    // A gateway that wants no token is read over its pin without one.
    o.NeedsToken = false;
    Client old(o);
    ASSERT_TRUE(old.Read(enphaseBG));
  }
}

}  // namespace
}  // namespace brivanta::drivers::enphase
