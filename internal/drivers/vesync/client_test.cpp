#include "internal/drivers/vesync/client.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/drivers/vesync/fake_cloud_test.h"
#include "platform/testing/fake_clock.h"

namespace brivanta::drivers::vesync {
namespace {

using nlohmann::json;
using testing::fakeCloud;

class VeSyncClient : public ::testing::Test {
 protected:
  VeSyncClient() {
    c.Email = "a@b.c";
    c.PasswordMD5 = PasswordMD5("password");
    c.TerminalID = "2abcdef0123456789";
    c.Clock = &clock;
    c.Where = cloud.Where();
    c.Saved = [this](const Session& s) { saved.push_back(s); };
  }
  fakeCloud cloud;
  platform::testing::FakeClock clock;
  Client c;
  std::vector<Session> saved;
  const platform::Context ctx = platform::Context::Background();
};

TEST(VeSyncRegions, CountryChoosesRegion) {
  const std::pair<const char*, const char*> cases[] = {{"", "US"},   {"us", "US"}, {"ca", "US"}, {"Mx", "US"},
                                                       {"JP", "US"}, {"GB", "EU"}, {"de", "EU"}, {"AU", "EU"}};
  for (const auto& [country, want] : cases) EXPECT_EQ(RegionOf(country), want) << country;
}

TEST(VeSyncErrors, CodesToldApart) {
  struct tc {
    std::int64_t code;
    bool expired, limited, bad;
  };
  const tc cases[] = {{-11001000, true, false, false}, {-11001999, true, false, false}, {-16906000, false, true, false},
                      {-11202000, false, false, true}, {-11201001, false, false, true}, {-1, false, false, false}};
  for (const tc& t : cases) {
    APIError e{.Code = t.code, .Msg = "m"};
    const auto err = platform::Error::WithValue(e.Text(), e);
    EXPECT_EQ(TokenExpired(err), t.expired) << t.code;
    EXPECT_EQ(RateLimited(err), t.limited) << t.code;
    EXPECT_EQ(BadLogin(err), t.bad) << t.code;
  }
  EXPECT_FALSE(TokenExpired(platform::Error("vesync: -11001000 x")));
  EXPECT_EQ((APIError{.Code = -16906000, .Msg = "over"}).Text(), "vesync: -16906000 over");
}

TEST(VeSyncIDs, TerminalAndPassword) {
  auto id = NewTerminalID();
  ASSERT_TRUE(id);
  ASSERT_EQ(id->size(), 33u);
  EXPECT_EQ((*id)[0], '2');
  EXPECT_EQ(id->find_first_not_of("0123456789abcdef", 1), std::string::npos);
  EXPECT_NE(*id, *NewTerminalID());
  EXPECT_EQ(PasswordMD5("password"), "5f4dcc3b5aa765d61d8327deb882cf99");
}

TEST_F(VeSyncClient, TraceIDs) {
  clock.SetWall(std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)));
  c.TerminalID = "2abcdef012345678906789a";
  EXPECT_EQ(c.newTrace(), "APP67891700000000-00001");
  EXPECT_EQ(c.newTrace(), "APP67891700000000-00002");
  Client shortID;
  shortID.Clock = &clock;
  shortID.TerminalID = "2abc";
  EXPECT_EQ(shortID.newTrace(), "APP1700000000-00001");
  for (int i = 0; i < 99999; ++i) (void)shortID.newTrace();
  EXPECT_EQ(shortID.newTrace(), "APP1700000000-100001");
}

TEST_F(VeSyncClient, SignsInWhereTheCountrySays) {
  struct tc {
    const char* country;
    const char* region;
    const char* sent;
  };
  const tc cases[] = {{"", "US", "US"}, {"ca", "US", "CA"}, {"gb", "EU", "GB"}};
  for (const tc& t : cases) {
    fakeCloud f;
    f.home = t.region;
    f.homeCountry = "";
    Client k;
    k.Email = "a@b.c";
    k.PasswordMD5 = PasswordMD5("password");
    k.Country = t.country;
    k.Clock = &clock;
    k.Where = f.Where();
    auto r = k.Login(ctx);
    ASSERT_TRUE(r) << r.error().Text();
    const auto first = f.at("/globalPlatform/api/accountAuth/v1/authByPWDOrOTM");
    const auto second = f.at("/user/api/accountManage/v1/loginByAuthorizeCode4Vesync");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].region, t.region);
    EXPECT_EQ(first[0].body["userCountryCode"], "US");
    EXPECT_EQ(first[0].body["password"], "5f4dcc3b5aa765d61d8327deb882cf99");
    EXPECT_EQ(first[0].body["timeZone"], "America/New_York");
    EXPECT_EQ(second[0].body["userCountryCode"], t.sent);
    EXPECT_EQ(second[0].body["authorizeCode"], "ac-1");
    EXPECT_EQ(k.session(), (Session{.Token = "t-1", .AccountID = "a1", .Country = t.sent, .Region = t.region}));
  }
}

TEST_F(VeSyncClient, CrossRegionAnswerIsFollowedOnce) {
  cloud.home = "EU";
  cloud.homeCountry = "DE";
  auto r = c.Login(ctx);
  ASSERT_TRUE(r) << r.error().Text();
  const auto second = cloud.at("/user/api/accountManage/v1/loginByAuthorizeCode4Vesync");
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].region, "US");
  EXPECT_EQ(second[1].region, "EU");
  EXPECT_EQ(second[1].body["bizToken"], "bz");
  EXPECT_EQ(second[1].body["regionChange"], "lastRegion");
  EXPECT_EQ(second[1].body["userCountryCode"], "DE");
  EXPECT_NE(second[1].body["traceId"], second[0].body["traceId"]);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], (Session{.Token = "t-1", .AccountID = "a1", .Country = "DE", .Region = "EU"}));
  // Later requests go to the session's region, whatever the country.
  ASSERT_TRUE(c.Devices(ctx));
  EXPECT_EQ(cloud.at("/cloud/v1/deviceManaged/devices").at(0).region, "EU");

  // A currentRegion that is no region falls back to the country's.
  fakeCloud f;
  f.home = "EU";
  f.homeCountry = "GB";
  f.redirectTo = "ZZ";
  Client k;
  k.PasswordMD5 = PasswordMD5("password");
  k.Where = f.Where();
  ASSERT_TRUE(k.Login(ctx));
  EXPECT_EQ(k.session().Region, "EU");

  // Only one retry: an account that the other region redirects too fails.
  fakeCloud nowhere;
  nowhere.home = "none";
  Client n;
  n.PasswordMD5 = PasswordMD5("password");
  n.Where = nowhere.Where();
  auto bad = n.Login(ctx);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "vesync: -11260022 cross region");
  EXPECT_EQ(nowhere.at("/user/api/accountManage/v1/loginByAuthorizeCode4Vesync").size(), 2u);
  EXPECT_EQ(n.session(), Session{});
}

TEST_F(VeSyncClient, RefusedSignIn) {
  c.PasswordMD5 = PasswordMD5("wrong");
  auto r = c.Devices(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(BadLogin(r.error()));
  EXPECT_EQ(r.error().Text(), "vesync: -11201000 wrong password");
  EXPECT_TRUE(saved.empty());
}

TEST_F(VeSyncClient, ExpiredTokenSignsInOnceAndRepeats) {
  ASSERT_TRUE(c.Devices(ctx));
  EXPECT_EQ(cloud.tokens, 1);
  cloud.expired = "t-1";
  std::vector<std::thread> tasks;
  std::vector<bool> ok(4);
  for (int i = 0; i < 4; ++i) tasks.emplace_back([&, i] { ok[i] = c.Devices(ctx).has_value(); });
  for (auto& t : tasks) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
  EXPECT_EQ(cloud.tokens, 2);
  EXPECT_EQ(c.session().Token, "t-2");
  ASSERT_EQ(saved.size(), 2u);

  // A cloud that refuses the new token too: one repeat, then its error.
  cloud.expired = "t-2";
  {
    std::lock_guard lk(cloud.mu);
    cloud.tokens = 1;  // the next sign-in gives t-2 again
  }
  auto r = c.Devices(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(TokenExpired(r.error()));
}

TEST_F(VeSyncClient, DailyLimitAndBadReplies) {
  ASSERT_TRUE(c.Login(ctx));
  cloud.deviceCode = -16906001;
  auto r = c.Devices(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(RateLimited(r.error()));
  EXPECT_FALSE(TokenExpired(r.error()));
  EXPECT_EQ(cloud.tokens, 1);

  cloud.status = 500;
  r = c.Devices(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vesync: /cloud/v1/deviceManaged/devices: HTTP 500");
  cloud.status = 200;
  cloud.raw = "not json";
  r = c.Devices(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("vesync: /cloud/v1/deviceManaged/devices: json: ")) << r.error().Text();
  cloud.raw = R"({"code":0,"result":{"list":[{"cid":5}]}})";
  r = c.Devices(ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Text().starts_with("vesync: /cloud/v1/deviceManaged/devices: json: cannot decode")) << r.error().Text();

  c.Resume(Session{.Token = "t-1", .AccountID = "a1", .Country = "US", .Region = "XX"});
  r = c.Devices(ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vesync: unknown region \"XX\"");
}

TEST_F(VeSyncClient, DeviceListFillsIdentity) {
  cloud.devices = json::array(
      {{{"uuid", "u2"}, {"deviceName", "Hall"}, {"deviceType", "Classic300S"}},
       {{"deviceName", "Den"}, {"macID", "old"}, {"connectionStatus", "offline"},
        {"deviceProp", {{"connectionStatus", "online"}, {"wifiMac", "aa:bb"}}}}});
  auto list = c.Devices(ctx);
  ASSERT_TRUE(list) << list.error().Text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].CID, "u2");
  EXPECT_EQ((*list)[1].CID, "aa:bb");
  EXPECT_EQ((*list)[1].ConnectionStatus, "online");
  const auto sent = cloud.at("/cloud/v1/deviceManaged/devices").at(0).body;
  EXPECT_EQ(sent["pageSize"], 100);
  EXPECT_EQ(sent["token"], "t-1");
  EXPECT_EQ(sent["accountID"], "a1");
  // The saved form keeps the keys' order and leaves out the empty optional ones.
  EXPECT_EQ(platform::json::Marshal((*list)[1].toJSON()),
            R"({"cid":"aa:bb","deviceName":"Den","deviceType":"","configModule":"","deviceRegion":"","connectionStatus":"online","macID":"aa:bb"})");
  auto back = Device::fromJSON((*list)[1].toJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (*list)[1]);
}

TEST_F(VeSyncClient, Bypass) {
  const Device d{.CID = "c1", .ConfigModule = "WFON"};
  const json data = {{"mode", "auto"}};
  json result;
  auto r = c.Bypass(ctx, d, "setHumidityMode", &data, &result);
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(result, json({{"enabled", true}}));
  const auto sent = cloud.at("/cloud/v2/deviceManaged/bypassV2").at(0).body;
  EXPECT_EQ(sent["payload"], json({{"data", {{"mode", "auto"}}}, {"method", "setHumidityMode"}, {"source", "APP"}}));
  EXPECT_EQ(sent["cid"], "c1");
  EXPECT_EQ(sent["deviceId"], "c1");
  EXPECT_EQ(sent["configModel"], "WFON");
  EXPECT_EQ(sent["userCountryCode"], "US");
  EXPECT_EQ(sent["method"], "bypassV2");

  cloud.inner = {{"code", -1}, {"msg", "device offline"}};
  r = c.Bypass(ctx, d, "getHumidifierStatus", nullptr, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "vesync: -1 device offline");
  EXPECT_EQ(cloud.at("/cloud/v2/deviceManaged/bypassV2").at(1).body["payload"]["data"], json::object());
}

TEST(VeSyncBypassBody, EmptyCountryIsUS) {
  const auto b = BypassBody(Session{.Token = "t", .AccountID = "a"}, "Europe/Paris", "12", Device{.CID = "c"}, "m", nullptr);
  EXPECT_EQ(b["userCountryCode"], "US");
  EXPECT_EQ(b["timeZone"], "Europe/Paris");
  EXPECT_EQ(b["traceId"], "12");
  EXPECT_EQ(b["appVersion"], "5.6.60");
}

}  // namespace
}  // namespace brivanta::drivers::vesync
