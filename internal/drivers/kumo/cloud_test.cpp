#include "internal/drivers/kumo/cloud.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/drivers/kumo/fake_unit_test.h"
#include "platform/http/client.h"
#include "platform/http/test_server.h"

namespace brivanta::drivers::kumo {
namespace {

const platform::Context cloudBg = platform::Context::Background();

// A sign-in answer shaped as the cloud's: the account, a second element
// never read, then the sites with their zone tables.
constexpr const char* kLogin =
    R"([{"username":"me@example.com","token":"t0k","email":"me@example.com"},{"fwVersion":"x"},)"
    R"({"id":"site","children":[{"zoneTable":{"9200":{"label":"Hall","address":"192.0.2.3",)"
    R"("password":"c2VjcmV0","cryptoSerial":"0102030405060708090a"},"9100":{"serial":"9101","label":"",)"
    R"("address":"","password":"c2VjcmV0","cryptoSerial":"0102030405060708090a"}}},)"
    R"({"zoneTable":{"9300":5,"9200":{"label":"Hall","address":"192.0.2.3","password":"c2VjcmV0",)"
    R"("cryptoSerial":"0102030405060708090a"}}}]}])";

TEST(KumoLogin, Parse) {
  auto units = parseLogin(kLogin);
  ASSERT_TRUE(units) << units.error().Text();
  ASSERT_EQ(units->size(), 3u);
  EXPECT_EQ((*units)[0], (Unit{.Serial = "9101", .Password = "c2VjcmV0", .CryptoSerial = "0102030405060708090a"}))
      << "the serial member wins; no address is listed all the same";
  EXPECT_EQ((*units)[1].Serial, "9200") << "sorted, and one unit for a serial listed twice";
  EXPECT_EQ((*units)[1].Address, "192.0.2.3");
  EXPECT_EQ((*units)[2], (Unit{.Serial = "9300"})) << "a value that is not an object gives empty texts";
  for (const char* refused : {R"({"token":"t"})", R"([{"token":"t"},{}])", R"([{"token":null},{},{}])",
                              R"([{},{},{}])", R"([5,{},{}])"}) {
    SCOPED_TRACE(refused);
    auto r = parseLogin(refused);
    ASSERT_FALSE(r);
    EXPECT_TRUE(platform::Is(r.error(), ErrRefused));
  }
  EXPECT_TRUE(parseLogin(R"([{"token":"t"},{},{}])").value().empty()) << "no units is no error";
  auto bad = parseLogin("[{");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("kumo cloud: ")) << bad.error().Text();
  // Nesting past what any account holds is walked no further, without harm.
  std::string deep = R"([{"token":"t"},{},)";
  for (int i = 0; i < 5000; ++i) deep += "[";
  for (int i = 0; i < 5000; ++i) deep += "]";
  deep += "]";
  (void)parseLogin(deep);
}

TEST(KumoLogin, SignIn) {
  std::vector<platform::http::ServerRequest> got;
  std::mutex mu;
  int status = 200;
  auto srv = platform::http::testing::TestServer::Start(
      [&](const platform::http::ServerRequest& r) {
        std::lock_guard lk(mu);
        got.push_back(r);
        return platform::http::ServerResponse{status, {}, kLogin};
      },
      {.tls = true});
  platform::http::Client http({.timeout = std::chrono::seconds(5),
                               .tls = {.ca_pem = srv->CertPEM(), .pin_sha256 = {}, .server_name = {},
                                       .verify_cert = nullptr},
                               .https_only = true, .max_redirects = 0, .proxy = platform::http::Proxy::kNone,
                               .connect_to = {}});
  Settings s{.Host = "127.0.0.1:" + std::to_string(srv->Port()), .Origin = "https://app.example",
             .Key = testing::kTestKeyHex, .RootsPEM = srv->CertPEM()};
  auto units = Login(cloudBg, http, s, "me@example.com", "pa\"ss");
  ASSERT_TRUE(units) << units.error().Text();
  EXPECT_EQ(units->size(), 3u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].path, "/login");
  EXPECT_EQ(got[0].body, R"({"appVersion":"2.2.0","username":"me@example.com","password":"pa\"ss"})");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(got[0].Header("Accept"), "application/json, text/plain, */*");
  EXPECT_EQ(got[0].Header("Origin"), "https://app.example");
  EXPECT_EQ(got[0].Header("Referer"), "https://app.example");
  for (int code : {401, 403}) {
    status = code;
    EXPECT_TRUE(platform::Is(Login(cloudBg, http, s, "me@example.com", "x").error(), ErrRefused)) << code;
  }
  status = 500;
  EXPECT_EQ(Login(cloudBg, http, s, "me@example.com", "x").error().Text(), "kumo cloud: HTTP 500");

  // Missing settings are said before anything is sent.
  const std::size_t asked = got.size();
  struct Case {
    Settings s;
    const char* want;
  };
  const Case cases[] = {
      {{.Host = s.Host, .Origin = s.Origin}, "kumo: no key for the units' local API is set (BRIVANTA_KUMO_KEY)"},
      {{.Host = s.Host, .Origin = s.Origin, .Key = "abcd"}, "kumo: BRIVANTA_KUMO_KEY isn't 64 hexadecimal digits"},
      {{.Origin = s.Origin, .Key = s.Key}, "kumo: no Kumo Cloud sign-in host is set (BRIVANTA_KUMO_CLOUD)"},
      {{.Host = s.Host, .Key = s.Key}, "kumo: no Kumo Cloud web app origin is set (BRIVANTA_KUMO_ORIGIN)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Login(cloudBg, http, c.s, "me@example.com", "x").error().Text(), c.want);
  EXPECT_EQ(got.size(), asked);
}

}  // namespace
}  // namespace brivanta::drivers::kumo
