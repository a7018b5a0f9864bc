#include "internal/drivers/meross/cloud.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/drivers/meross/fake_meross_test.h"
#include "platform/json.h"
#include "platform/strings.h"
#include "platform/testing/shell.h"

namespace brivanta::drivers::meross {
namespace {

using testing::fakeCloud;

// MD5 of text by the machine's openssl, an implementation of its own.
std::string opensslMD5(const std::string& text) {
  auto r = platform::testing::Run("printf '%s' '" + text + "' | openssl md5 -r");
  EXPECT_EQ(r.status, 0) << "openssl md5 failed";
  return r.out.substr(0, 32);
}

// Fixed time (2023-11-14 22:13:20.123 UTC) and fixed bytes 0, 1, 2, ...
Cloud fixedCloud(const fakeCloud& f) {
  Cloud c;
  c.HTTP = f.HTTP();
  c.Settings = fakeCloud::Settings();
  c.Now = [] { return platform::Clock::WallTime(std::chrono::milliseconds(1700000000123)); };
  c.Rand = [](std::span<std::uint8_t> b) -> platform::Result<void> {
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i);
    return {};
  };
  return c;
}

std::string bodyOf(const std::string& data, int status = 0) {
  return fmt::format(R"({{"apiStatus":{},"info":"","data":{}}})", status, data);
}

TEST(MerossText, MD5AndRandomHex) {
  // RFC 1321, appendix A.5.
  EXPECT_EQ(md5hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  auto counting = [](std::span<std::uint8_t> b) -> platform::Result<void> {
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(0xf0 + i);
    return {};
  };
  EXPECT_EQ(*randomHex(counting, 3), "f0f1f2");
  EXPECT_EQ(randomHex(nullptr, 16)->size(), 32u);
  auto broken = [](std::span<std::uint8_t>) -> platform::Result<void> { return platform::Fail("no entropy"); };
  EXPECT_EQ(randomHex(broken, 8).error().Text(), "no entropy");
}

TEST(MerossCloud, SignedSignInRequest) {
  fakeCloud f;
  Cloud c = fixedCloud(f);
  auto in = c.SignIn(platform::Context::Background(), f.Email, f.Password);
  ASSERT_TRUE(in) << in.error().Text();
  EXPECT_EQ(in->Key, "acct-key-1");
  EXPECT_EQ(in->Host, "iot.meross.test");

  const auto reqs = f.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1/Auth/signIn");
  EXPECT_EQ(r.Header("Host"), "iot.meross.test");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  // "Basic " and the empty token; the server's parser drops the blank at the end.
  EXPECT_EQ(r.Header("Authorization"), "Basic");
  EXPECT_EQ(r.Header("AppVersion"), "3.22.4");
  EXPECT_EQ(r.Header("Vendor"), "meross");
  EXPECT_EQ(r.Header("AppType"), "iOS");
  EXPECT_EQ(r.Header("AppLanguage"), "en");

  // Members in sorted order, the nonce the eight fixed bytes in upper case.
  const std::string params =
      R"({"accountCountryCode":"--","agree":1,"email":"me@example.com","encryption":1,)"
      R"("mobileInfo":{"carrier":"--","deviceModel":"--","mobileOSVersion":"--","mobileOs":"--",)"
      R"("resolution":"--","uuid":"--"},"password":")" +
      opensslMD5("hunter22") + R"("})";
      const std::string b64 = platform::json::Base64(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(params.data()), params.size()));
  const std::string sign = opensslMD5(std::string(testing::kSecret) + "1700000000123" + "0001020304050607" + b64);
  EXPECT_EQ(r.body, R"({"nonce":"0001020304050607","params":")" + b64 + R"(","sign":")" + sign +
                        R"(","timestamp":1700000000123})");
}

TEST(MerossCloud, SignInAnswers) {
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // the cloud's, in order
    const char* err;                   // "" for success
    std::size_t requests;
    const char* host;  // of the last request, and returned on success
  };
  const std::string ok = bodyOf(R"({"domain":"","key":"k","token":"t"})");
  const std::string moved = bodyOf(R"({"domain":"https://eu.meross.test"})", 1030);
  const Case cases[] = {
      {"a move with https:// goes to the bare host", {moved, ok}, "", 2, "eu.meross.test"},
      {"a move without a scheme is taken as it is", {bodyOf(R"({"domain":"eu.meross.test"})", 1030), ok}, "", 2,
       "eu.meross.test"},
      {"two moves in a row", {moved, moved}, "meross cloud: the account's region kept moving", 2, "eu.meross.test"},
      {"1030 without a domain or token", {bodyOf("{}", 1030)}, "meross cloud: sign-in failed (status 1030)", 1,
       "iot.meross.test"},
      {"a token but no key", {bodyOf(R"({"token":"t"})")}, "meross cloud: sign-in failed (status 0)", 1,
       "iot.meross.test"},
      {"data that is no object", {bodyOf(R"("x")", 7)}, "meross cloud: sign-in failed (status 7)", 1,
       "iot.meross.test"},
      {"two-step 1032", {bodyOf("{}", 1032)}, "meross: the account asks for a two-step code", 1, "iot.meross.test"},
      {"two-step 1033", {bodyOf("{}", 1033)}, "meross: the account asks for a two-step code", 1, "iot.meross.test"},
      {"wrong login 1001", {bodyOf("null", 1001)}, "meross: wrong email or password", 1, "iot.meross.test"},
      {"wrong login 1008", {bodyOf("{}", 1008)}, "meross: wrong email or password", 1, "iot.meross.test"},
      {"HTTP 503", {}, "meross cloud: /v1/Auth/signIn: HTTP 503", 1, "iot.meross.test"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakeCloud f;
    if (tc.answers.empty()) f.Script(503, "{}");
    for (const std::string& a : tc.answers) f.Script(200, a);
    Cloud c = fixedCloud(f);
    auto in = c.SignIn(platform::Context::Background(), "a@b.c", "pw");
    const auto reqs = f.Requests();
    ASSERT_EQ(reqs.size(), tc.requests);
    EXPECT_EQ(reqs.back().Header("Host"), tc.host);
    EXPECT_EQ(reqs.back().path, "/v1/Auth/signIn");
    if (*tc.err == '\0') {
      ASSERT_TRUE(in) << in.error().Text();
      EXPECT_EQ(in->Key, "k");
      EXPECT_EQ(in->Host, tc.host);
    } else {
      ASSERT_FALSE(in);
      EXPECT_EQ(in.error().Text(), tc.err);
    }
  }
  fakeCloud f;
  f.Script(200, bodyOf("{}", 1004));
  Cloud c = fixedCloud(f);
  EXPECT_TRUE(platform::Is(c.SignIn(platform::Context::Background(), "a", "b").error(), ErrWrongLogin));
  f.Script(200, bodyOf("{}", 1033));
  EXPECT_TRUE(platform::Is(c.SignIn(platform::Context::Background(), "a", "b").error(), ErrTwoStep));
}

// The credentials follow a region move only to a host name under the maker's
// domain.
TEST(MerossCloud, RegionMoveStaysWithTheMaker) {
  const char* refused[] = {
      "evil.example", "https://evil.example", "eu.meross.test.evil.example", "https://eu.meross.test:8443",
      "user@eu.meross.test", "eu.meross.test/v1", "127.0.0.1", "ftp://eu.meross.test", "notmeross.test",
      "eu..meross.test", "-eu.meross.test", "eu.meross.test#",
  };
  for (const char* domain : refused) {
    SCOPED_TRACE(domain);
    fakeCloud f;
    f.Script(200, bodyOf(fmt::format(R"({{"domain":"{}"}})", domain), 1030));
    Cloud c = fixedCloud(f);
    auto in = c.SignIn(platform::Context::Background(), "a@b.c", "pw");
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().Text(), fmt::format("meross cloud: the account's region {} isn't a host under meross.test",
                                             platform::Quote(domain)));
    EXPECT_EQ(f.Requests().size(), 1u);
  }
  // Letter case and a scheme in capitals don't matter; a trailing "/" is dropped.
  for (const char* domain : {"HTTPS://EU.Meross.Test/", "meross.test", "http://eu.meross.test"}) {
    SCOPED_TRACE(domain);
    auto h = regionHost(domain, "meross.test");
    ASSERT_TRUE(h) << h.error().Text();
  }
  EXPECT_EQ(*regionHost("HTTPS://EU.Meross.Test/", "meross.test"), "eu.meross.test");

  struct DomainCase {
    CloudSettings s;
    const char* want;
  };
  const DomainCase domains[] = {
      {{.Host = "iot.meross.test"}, "meross.test"},
      {{.Host = "api.iot.Maker.example:443"}, "iot.maker.example"},
      {{.Host = "maker.example"}, "maker.example"},
      {{.Host = "localhost:8443"}, "localhost"},
      {{.Host = "iot.meross.test", .Domain = "Other.Example"}, "other.example"},
  };
  for (const DomainCase& d : domains) EXPECT_EQ(makerDomain(d.s), d.want) << d.s.Host;
}

TEST(MerossCloud, SettingsMissing) {
  fakeCloud f;
  Cloud c = fixedCloud(f);
  c.Settings.AppSecret.clear();
  auto in = c.SignIn(platform::Context::Background(), f.Email, f.Password);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().Text(),
            "meross cloud: the app secret isn't set (BRIVANTA_MEROSS_APP_SECRET); the helper can't sign in");
  c = fixedCloud(f);
  c.Settings.Host.clear();
  in = c.SignIn(platform::Context::Background(), f.Email, f.Password);
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().Text(),
            "meross cloud: the cloud's host isn't set (BRIVANTA_MEROSS_CLOUD); the helper can't sign in");
  c = fixedCloud(f);
  c.Rand = [](std::span<std::uint8_t>) -> platform::Result<void> { return platform::Fail("no entropy"); };
  EXPECT_EQ(c.SignIn(platform::Context::Background(), f.Email, f.Password).error().Text(), "no entropy");
  EXPECT_TRUE(f.Requests().empty());
}

TEST(MerossCloud, Devices) {
  fakeCloud f;
  Cloud c = fixedCloud(f);
  EXPECT_EQ(c.Devices(platform::Context::Background()).error().Text(), "meross cloud: not signed in");
  EXPECT_TRUE(f.Requests().empty());

  ASSERT_TRUE(c.SignIn(platform::Context::Background(), f.Email, f.Password));
  f.SetDevices(R"([{"uuid":"u1","devName":"Desk","deviceType":"mss425f","onlineStatus":1,
                    "channels":[{},{"devName":"Lamp"},{"devName":""}],"extra":true},
                   {"uuid":"u2","devName":"Bulb","deviceType":"msl120"}])");
  auto list = c.Devices(platform::Context::Background());
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].UUID, "u1");
  EXPECT_EQ((*list)[0].Name, "Desk");
  EXPECT_EQ((*list)[0].Type, "mss425f");
  EXPECT_EQ((*list)[0].Online, 1);
  EXPECT_EQ((*list)[0].Channels, (std::vector<std::string>{"", "Lamp", ""}));
  EXPECT_TRUE((*list)[1].Channels.empty());
  const auto reqs = f.Requests();
  EXPECT_EQ(reqs.back().path, "/v1/Device/devList");
  EXPECT_EQ(reqs.back().Header("Authorization"), "Basic tok-9");
  EXPECT_EQ(platform::json::Parse(reqs.back().body)->at("params"), "e30=");

  struct Case {
    const char* name;
    std::string body;
    const char* err;  // "" for an empty list
  };
  const Case cases[] = {
      {"null data", R"({"apiStatus":0,"data":null})", ""},
      {"an object", R"({"apiStatus":0,"data":{}})", "meross cloud: device list (status 0)"},
      {"no data", R"({"apiStatus":1019})", "meross cloud: device list (status 1019)"},
      {"a bad element", R"({"apiStatus":0,"data":[{"uuid":5}]})", "meross cloud: device list (status 0)"},
      {"not JSON", "<html>", "meross cloud: /v1/Device/devList: json: "},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    f.Script(200, tc.body);
    auto got = c.Devices(platform::Context::Background());
    if (*tc.err == '\0') {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_TRUE(got->empty());
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().Text().starts_with(tc.err)) << got.error().Text();
    }
  }
}

TEST(MerossCloud, AnswerCutAtFourMiB) {
  fakeCloud f;
  // A whole answer but for the blanks that push its end past the cap.
  std::string big = R"({"apiStatus":0,)" + std::string(kCloudBodyLimit, ' ') + R"("data":{"key":"k","token":"t"}})";
  f.Script(200, big);
  Cloud c = fixedCloud(f);
  auto in = c.SignIn(platform::Context::Background(), "a@b.c", "pw");
  ASSERT_FALSE(in);
  EXPECT_TRUE(in.error().Text().starts_with("meross cloud: /v1/Auth/signIn: json")) << in.error().Text();
}

TEST(MerossCloud, Outlets) {
  struct Case {
    const char* type;
    int channels;
    int want;
  };
  const Case cases[] = {
      {"mss110", 0, 1}, {"MSS210", 1, 1}, {"mss425f", 4, 4}, {"Mss620", 2, 2},
      {"msl120", 3, 0}, {"mts200", 0, 0}, {"", 0, 0},      {"ms", 0, 0},
  };
  for (const Case& tc : cases) {
    CloudDevice d{.Type = tc.type, .Channels = std::vector<std::string>(static_cast<std::size_t>(tc.channels))};
    EXPECT_EQ(Outlets(d), tc.want) << tc.type << " with " << tc.channels;
  }
}

}  // namespace
}  // namespace brivanta::drivers::meross
